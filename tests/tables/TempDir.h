#pragma once
// A fresh folder for one test, removed afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tables/Handles.h"
#include "tables/Util.h"

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tables-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<char> readFile(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void writeFile(const std::string& p, const std::vector<char>& data) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string dir;
};

// A fresh folder and an open data handle for one test.
class DataDirTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        data = OpenData();
    }
    void TearDown() override {
        CloseData(data);
        TempDirTest::TearDown();
    }
    DataHandle data = nullptr;
};

// Collects the layer's error lines while alive.
class ErrorLines {
public:
    ErrorLines() {
        tables::setErrorReporter([this](const std::string& s) { lines.push_back(s); });
    }
    ~ErrorLines() { tables::setErrorReporter(nullptr); }
    bool any(const std::string& part) const {
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};
