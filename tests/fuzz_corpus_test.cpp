// Every input in fuzz/corpus/<target>/ replayed through that target's own entry point, so what a
// fuzzer once found (the files named crash-...) is checked in every test run, under the sanitizers
// in the ASan build. A target's input that crashes or trips a sanitizer ends this test with it.
// Inputs of faults not yet fixed wait in the target's crashes/ subfolder, which is not replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/shell.h"

#define KARVEL_FUZZ_TARGET(name) extern "C" int karvelFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef KARVEL_FUZZ_TARGET

namespace karvel::test {
namespace {

struct FuzzTarget {
    std::string name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

const std::vector<FuzzTarget>& fuzzTargets() {
#define KARVEL_FUZZ_TARGET(name) {#name, &karvelFuzz_##name},
    static const std::vector<FuzzTarget> targets{
#include "fuzz_targets.inc"
    };
#undef KARVEL_FUZZ_TARGET
    return targets;
}

std::vector<std::filesystem::path> corpusFiles(const std::string& target) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(KARVEL_FUZZ_CORPUS) / target))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzCorpus : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzCorpus, EveryFileRunsThroughTheTarget) {
    const FuzzTarget& target = GetParam();
    const auto files = corpusFiles(target.name);
    ASSERT_FALSE(files.empty()) << "fuzz/corpus/" << target.name << " holds no inputs";
    std::size_t crashInputs = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::string bytes = fileText(file);
        // The target returns 0 for every input; a fault aborts the whole test executable.
        EXPECT_EQ(target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
        crashInputs += file.filename().string().starts_with("crash-");
    }
    std::printf("%s: %zu corpus files ran, %zu of them inputs that once found a fault\n", target.name.c_str(),
                files.size(), crashInputs);
    RecordProperty("files", static_cast<int>(files.size()));
}

TEST(FuzzCorpusTargets, EveryTargetHasACorpusFolderAndEveryFolderATarget) {
    std::vector<std::string> targets, folders;
    for (const auto& target : fuzzTargets()) targets.push_back(target.name);
    for (const auto& entry : std::filesystem::directory_iterator(KARVEL_FUZZ_CORPUS))
        if (entry.is_directory()) folders.push_back(entry.path().filename().string());
    std::sort(targets.begin(), targets.end());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(targets, folders);
    EXPECT_GE(targets.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(fuzzTargets()),
                         [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace karvel::test
