#pragma once
// A fresh install root for one test: a temporary folder named by LOCALAPPDATA, with the
// variables it replaced put back and the folder removed when it goes.
#include "platform/os/os.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::testing {

// Sets or unsets environment variables for the life of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }
    // Sets the value, or unsets the variable for nullopt.
    void assign(const std::string& name, const std::optional<std::string>& value) {
        value ? set(name, *value) : unset(name);
    }

private:
    void save(const std::string& name) {
        if (!saved_.contains(name)) {
            saved_[name] = os::env(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class InstallRoot {
public:
    InstallRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        env.set("LOCALAPPDATA", root_.string());
    }
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;
    ~InstallRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Unsets every variable that could name an install root, the folder stays to be watched.
    void unset_every_root() {
        env.unset("LOCALAPPDATA");
        env.unset("XDG_DATA_HOME");
        env.unset("HOME");
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

    // Writes raw bytes, creating the folders above.
    void put(const std::filesystem::path& rel, std::string_view bytes) const {
        std::filesystem::create_directories((root_ / rel).parent_path());
        (void)os::write_file(root_ / rel, bytes);
    }
    // The file's bytes, or nullopt when it cannot be read.
    std::optional<std::string> get(const std::filesystem::path& rel) const {
        auto bytes = os::read_file(root_ / rel);
        if (!bytes) {
            return std::nullopt;
        }
        return *bytes;
    }
    // Every path under the root, relative, sorted.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            out.push_back(std::filesystem::relative(entry.path(), root_).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    ScopedEnv env;

private:
    std::filesystem::path root_;
};

} // namespace kestrix::testing
