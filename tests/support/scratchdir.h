// A fresh temporary directory for one test: created and entered on construction; on
// destruction the previous working directory is restored and the directory removed with
// everything in it, so a test leaves nothing behind even when it fails or changes directory.
#pragma once

#include <catch2/catch.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class scratchdir {
  public:
    scratchdir() : previous(std::filesystem::current_path()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kolv-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        REQUIRE(mkdtemp(name.data()) != nullptr);
        where = std::filesystem::canonical(name.data());
        std::filesystem::current_path(where);
    }
    ~scratchdir() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(where, ignored);
    }
    scratchdir(const scratchdir&) = delete;
    scratchdir& operator=(const scratchdir&) = delete;

    const std::filesystem::path& path() const { return where; }

  private:
    std::filesystem::path previous;
    std::filesystem::path where;
};
