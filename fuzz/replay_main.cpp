// Runs a fuzz target without libFuzzer, so the ordinary test build exercises it on every run:
// a fixed seed of random and structured inputs (escape sequences, long runs, every byte value).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 20000;
  std::mt19937 random(12345);
  const std::string pieces[] = {
      "\x1b[", "\x1b", ";",  "0",    "9",    "99999999999", "m",   "H",       "J",  "K", "A",  "s",
      "u",     "\r",   "\n", "\t",   "\b",   "\x1a",        "?",   "=",       "\"", ",", "&H", "E",
      "-",     ".",    " ",  "\xff", "\xdb", "127.0.0.1",   "::1", "::ffff:", ":",  "[", "]"};
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> input;
    const int length = static_cast<int>(random() % 300);
    while (static_cast<int>(input.size()) < length) {
      if (random() % 3 == 0) {
        input.push_back(static_cast<std::uint8_t>(random()));
      } else {
        const std::string& piece = pieces[random() % std::size(pieces)];
        input.insert(input.end(), piece.begin(), piece.end());
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    total += input.size();
  }
  std::printf("replayed %d inputs, %zu bytes\n", runs, total);
  return 0;
}
