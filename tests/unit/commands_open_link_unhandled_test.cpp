// A desktop with no handler for https addresses: its own executable, because GIO reads the
// handler table once per process.
#include "native/commands/bodies.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/opener_env.hpp"

#include <gtest/gtest.h>

namespace kestrix::commands {
namespace {

TEST(OpenLinkUnhandledTest, RefusedWithOpenAndTheSameTextAsTheWarning) {
    testing::OpenerEnv env(false);
    testing::FakeApp app;
    testing::LogCapture logs;
    Context ctx{app};
    auto reply = app.run(open_link(ctx, "companion", PageLink::Discord));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().step, Fail::Step::Open);
    EXPECT_FALSE(reply.error().message.empty());

    auto warned = logs.with_message("the page would not open");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrix::commands");
    EXPECT_EQ(warned[0].field("app"), "companion");
    EXPECT_EQ(warned[0].field("address"), "https://community.corvane.example/invite/skarnet");
    EXPECT_EQ(warned[0].field("error"), reply.error().message);
}

} // namespace
} // namespace kestrix::commands
