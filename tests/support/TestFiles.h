#pragma once
// Small file and environment helpers for tests: a temporary folder that removes itself, a whole
// file's bytes read or written, an environment variable overridden for a scope. Header-only.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// A new, empty folder (mkdtemp of `prefix` + "-XXXXXX", e.g. "/tmp/vesk-files"), removed with
// everything in it when the object ends, even entries a test left without permissions. Throws
// std::runtime_error when the folder cannot be made, which fails the test that needed it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                     std::strerror(errno));
        }
        m_path = pattern;
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(m_path, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink()) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Native, without a trailing "/".
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Every byte of the file; empty when it cannot be read. Safe from any thread.
inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    try {
        out << in.rdbuf();
    } catch (const std::ios_base::failure&) {
        // A read that fails part-way throws from the file buffer; /proc/<pid>/... does so once
        // the process has ended.
        return std::string();
    }
    return out.str();
}

// Makes the file hold exactly `bytes`, creating missing folders on the way; a failure fails the
// current test.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// Sets an environment variable for the life of the object (unsets it when value is null), then
// gives back what was there before.
class EnvOverride {
public:
    EnvOverride(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvOverride() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace testsupport
