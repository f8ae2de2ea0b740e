// Stands in for libFuzzer: runs a target once on each given file, and on each file of a given folder.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "fuzz/support/target.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* argument : std::span{argv + 1, argv + argc}) {
    if (fs::is_regular_file(argument)) {
      files.emplace_back(argument);
    } else {
      files.insert(files.end(), fs::directory_iterator{argument}, {});
    }
  }
  std::ranges::sort(files);

  for (const fs::path& file : files) {
    std::cout << file.filename().string() << std::endl;
    const std::string text = test::readFile(file);
    const test::ByteVector input{text.begin(), text.end()};
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return files.empty() ? EXIT_FAILURE : EXIT_SUCCESS;
}
