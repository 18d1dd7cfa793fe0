// A fresh folder on disk per test, removed afterwards, plus small helpers to
// read and list what the code under test left there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace arvelin::files::testing {

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        for (int attempt = 0; folder_.empty(); ++attempt) {
            ASSERT_LT(attempt, 100) << "no fresh folder";
            const auto candidate = std::filesystem::temp_directory_path() / ("arvelin-files-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) folder_ = candidate;
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeRaw(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::set<std::string> names() const {
        std::set<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            result.insert(entry.path().filename().string());
        return result;
    }

    std::filesystem::path folder_;
};

}  // namespace arvelin::files::testing
