// A fresh folder on disk per test, removed afterwards.
#pragma once

#include "tests/support/fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace arvelin::files {

using arvelin::test::readFile;
using arvelin::test::writeFile;

namespace testing {

class FolderTest : public ::testing::Test {
protected:
    std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }
    // What the code under test left in the folder.
    std::set<std::string> names() const { return arvelin::test::fileNames(folder_); }

    arvelin::test::TempDir dir_;
    const std::filesystem::path folder_ = dir_.path;
};

}  // namespace testing
}  // namespace arvelin::files
