/*
 * Tests the bundle tool's parts: placeholder filling, digests, content stamps, and a perfect hash
 * checked by lookups through the shell's asset table. It then runs assemble on a small page tree
 * written into a temporary folder. AssembleTest writes the tree in SetUp, inputs() points at it,
 * and text_of reads one served file back from a bundle, giving "(absent)" when no file has that
 * path.
 */
#include "platform/shell/asset_table.hpp"
#include "tools/bundle/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace kestrix::bundle {
namespace {

namespace fs = std::filesystem;

TEST(FillTemplateTest, ReplacesKnownNamesAndRefusesTheRest) {
    const std::map<std::string, std::string> values = {{"A", "1"}, {"B", "{{A}}"}};
    // Replacement is one pass: B's value "{{A}}" goes in as text and is not expanded again. Braces
    // outside a "{{name}}" pair are left alone.
    EXPECT_EQ(fill_template("x{{A}}y{{B}}z{{A}}", values).value(), "x1y{{A}}z1");
    EXPECT_EQ(fill_template("no placeholders } {", values).value(), "no placeholders } {");
    // An unknown name, an unclosed pair and an empty name each make filling fail.
    EXPECT_FALSE(fill_template("{{C}}", values).has_value());
    EXPECT_FALSE(fill_template("{{A", values).has_value());
    EXPECT_FALSE(fill_template("{{}}", values).has_value());
}

TEST(DigestTest, KnownValues) {
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    EXPECT_EQ(sri_sha384(abc),
              "sha384-ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn");
    EXPECT_EQ(csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ContentStampTest, HexOfAtMostSixteenDigitsThatFollowsTheContent) {
    // a and b join to the same bytes "abc" but are split differently. Their stamps must differ, so
    // the stamp follows the pieces' boundaries and not only their concatenation.
    const std::vector<Bytes> a = {{'a', 'b'}, {'c'}};
    const std::vector<Bytes> b = {{'a'}, {'b', 'c'}};
    const std::string stamp = content_stamp(a);
    EXPECT_GE(stamp.size(), 1u);
    EXPECT_LE(stamp.size(), 16u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos);
    // At most sixteen lowercase hex digits with no leading '0', and the same input always gives
    // the same stamp.
    EXPECT_NE(stamp.front(), '0');
    EXPECT_EQ(content_stamp(a), stamp);
    EXPECT_NE(content_stamp(b), stamp);
}

TEST(PerfectHashTest, FindsEveryKeyAndOnlyThoseKeys) {
    // Key sets from a single key up to 3000 keys check that a hash is found at each size.
    for (const std::size_t count : {1u, 2u, 28u, 3000u}) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            names.push_back("/fonts/face-" + std::to_string(i * 7919) + ".woff2");
        }
        const std::vector<std::string_view> keys(names.begin(), names.end());
        const auto hash = build_perfect_hash(keys);
        ASSERT_TRUE(hash.has_value()) << count;
        std::vector<assets::Entry> entries;
        for (const auto key : keys) {
            entries.push_back({key, {}});
        }
        // Entries are in key order, so find must return the entry at the key's own index. The last
        // two members are left empty.
        const assets::Table table{entries, hash->displacements, hash->slots, {}, {}};
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(table.find(keys[i]), &entries[i]) << keys[i];
            // A name with a character added, or with its leading slash removed, must not be found,
            // so find compares the whole key after choosing a slot.
            EXPECT_EQ(table.find(names[i] + "x"), nullptr);
            EXPECT_EQ(table.find(names[i].substr(1)), nullptr);
        }
    }
    const std::vector<std::string_view> twice = {"/a", "/b", "/a"};
    // A duplicate key or an empty key set gives no hash, and a default table finds nothing.
    EXPECT_FALSE(build_perfect_hash(twice).has_value());
    EXPECT_FALSE(build_perfect_hash({}).has_value());
    EXPECT_EQ(assets::Table{}.find("/index.html"), nullptr);
}

class AssembleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique suffix and creates the folder.
        char name[] = "/tmp/kestrix-bundle-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        // The index page uses every placeholder assemble fills: the tokens file and its integrity,
        // and the loader and module with their integrities.
        write("page/index.html",
              "<link href=\"{{TOKENS}}\" integrity=\"{{TOKENS_INTEGRITY}}\">"
              "<script type=\"module\">import init from '{{LOADER}}'; "
              "init({module_or_path: '{{MODULE}}'}); // {{LOADER_INTEGRITY}} {{MODULE_INTEGRITY}}"
              "</script>");
        // A plain-named tokens file inside the page folder competes with the separate tokens.css.
        // src/ and the LICENSE file match the skip patterns in inputs().
        write("page/corvane-tokens.css", ":root{}");
        write("page/fonts/cinzel-700.woff2", "font");
        write("page/fonts/LICENSE-cinzel.txt", "licence");
        write("page/src/mark.svg", "<svg/>");
        write("page/logo/corvane/flame.path", "M0 0");
        write("tokens.css", ":root{--a:1}");
        write("out/launcher.js", "export default 1;");
        write("out/launcher.wasm", "WASM");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    // In order: page folder, tokens file, loader script, module, and the patterns of page files
    // that are not served.
    Inputs inputs() const {
        return {root_ / "page",
                root_ / "tokens.css",
                root_ / "out/launcher.js",
                root_ / "out/launcher.wasm",
                {"src/*", "*LICENSE*"}};
    }
    static std::string text_of(const Bundle& bundle, const std::string& path) {
        for (const auto& file : bundle.files) {
            if (file.path == path) {
                return {file.bytes.begin(), file.bytes.end()};
            }
        }
        return "(absent)";
    }

    fs::path root_;
};

TEST_F(AssembleTest, StampsFillsAndSkipsWhatIsNotServed) {
    const auto bundle = assemble(inputs());
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    std::set<std::string> paths;
    for (const auto& file : bundle->files) {
        paths.insert(file.path);
    }
    // The launcher stamp covers the loader and the module together, in that order, so both file
    // names change when either file does.
    const std::string stamp = content_stamp(std::vector<Bytes>{
        {'e', 'x', 'p', 'o', 'r', 't', ' ', 'd', 'e', 'f', 'a', 'u', 'l', 't', ' ', '1', ';'},
        {'W', 'A', 'S', 'M'}});
    const std::string tokens = "/corvane-tokens-" +
                               content_stamp(std::vector<Bytes>{
                                   {':', 'r', 'o', 'o', 't', '{', '-', '-', 'a', ':', '1', '}'}}) +
                               ".css";
    // The served set leaves out src/mark.svg and the licence, and the tokens file appears only
    // under its stamped name.
    EXPECT_EQ(paths, (std::set<std::string>{
                         "/index.html", "/fonts/cinzel-700.woff2", "/logo/corvane/flame.path",
                         tokens, "/launcher-" + stamp + ".js", "/launcher-" + stamp + "_bg.wasm"}));
    // The separate tokens file wins over the plain-named one in the folder.
    EXPECT_EQ(text_of(*bundle, tokens), ":root{--a:1}");
    const std::string page = text_of(*bundle, "/index.html");
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_NE(page.find("href=\"" + tokens + "\" integrity=\"sha384-"), std::string::npos);
    EXPECT_NE(page.find("import init from '/launcher-" + stamp + ".js'"), std::string::npos);
    // global_script_hash is the CSP hash of the page's module script as filled in.
    EXPECT_EQ(bundle->global_script_hash, csp_sha256(*module_script_text(page)));

    // Changing the module changes its stamp, and so the names the page loads.
    write("out/launcher.wasm", "WASM1");
    const auto changed = assemble(inputs());
    ASSERT_TRUE(changed.has_value());
    // The old loader name is gone after the module changed, even though the loader's own bytes did
    // not.
    EXPECT_EQ(text_of(*changed, "/launcher-" + stamp + ".js"), "(absent)");
}

TEST_F(AssembleTest, MissingInputsAreErrors) {
    auto no_page = inputs();
    no_page.page_dir = root_ / "nowhere";
    // A missing page folder or a missing module file makes assemble fail.
    EXPECT_FALSE(assemble(no_page).has_value());
    auto no_module = inputs();
    no_module.module = root_ / "out/missing.wasm";
    EXPECT_FALSE(assemble(no_module).has_value());

    write("page/index.html", "<p>{{STAMP}}</p>");
    // An unknown placeholder, a page without a module script, and a page folder without index.html
    // each give their own message.
    EXPECT_EQ(assemble(inputs()).error(), "unknown placeholder {{STAMP}} in the index page");
    write("page/index.html", "<p>no script</p>");
    EXPECT_EQ(assemble(inputs()).error(), "the index page has no module script");
    fs::remove(root_ / "page/index.html");
    EXPECT_EQ(assemble(inputs()).error(), "the page folder has no index.html");
}

} // namespace
} // namespace kestrix::bundle
