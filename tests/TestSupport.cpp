/*
 * Gives the tests temporary folders, whole-file reads and writes, byte appenders, base64 decoding
 * and shell commands. The file helpers and the decoder report trouble by throwing, whereas a
 * missing corpus file gives an empty path and a command that did not exit normally gives -1. The
 * 32-bit appenders call the 16-bit ones, so each byte order is settled in one place.
 */
#include "TestSupport.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vorlo::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    FPath = std::filesystem::temp_directory_path() /
            ("vorlo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, so the loop draws another
    // number until the folder is this object's own.
    if (std::filesystem::create_directory(FPath)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions from the folder; without them remove_all could not empty it.
  // The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A file that could not be opened ends up here too, since its stream has already failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); }
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void Put16BE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Put32BE(std::vector<uint8_t>& v, uint32_t x) {
  Put16BE(v, x >> 16);
  Put16BE(v, x & 0xFFFF);
}

std::string DecodeBase64(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4) throw std::runtime_error("base64 of a length not a multiple of 4");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    // "QQ==" has padding 2: its group is 16 << 18 | 16 << 12, and the top byte, 65, is the single
    // output "A".
    const size_t padding = text.compare(i + 2, 2, "==") == 0 ? 2 : text[i + 3] == '=' ? 1 : 0;
    if (padding && i + 4 != text.size()) throw std::runtime_error("base64 padding inside");
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const size_t digit = k < 4 - padding ? digits.find(text[i + k]) : 0;
      if (digit == std::string::npos) throw std::runtime_error("not a base64 digit");
      group = group << 6 | uint32_t(digit);
    }
    for (size_t k = 0; k < 3 - padding; ++k) bytes += char(group >> (16 - 8 * k));
  }
  return bytes;
}

std::string CorpusFile(const std::string& relative) {
  const std::filesystem::path p = std::filesystem::path(VORLO_CORPUS) / relative;
  return std::filesystem::exists(p) ? p.string() : std::string();
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer{};
  std::string text;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  // The output has been read to its end by now, so the command cannot block on a full pipe while
  // pclose waits for it.
  const int status = ::pclose(pipe);
  if (output) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorlo::test
