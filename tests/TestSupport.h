// Helpers shared by the tests: temporary folders, files, byte builders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlo::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Little-endian and big-endian appenders for building file images.
void Put8(std::vector<uint8_t>& v, uint32_t x);
void Put16(std::vector<uint8_t>& v, uint32_t x);
void Put32(std::vector<uint8_t>& v, uint32_t x);
void Put16BE(std::vector<uint8_t>& v, uint32_t x);
void Put32BE(std::vector<uint8_t>& v, uint32_t x);

// Standard base64 (RFC 4648, padded) decoded; throws on anything else.
std::string DecodeBase64(const std::string& text);

// Path of a file of the shared corpus; empty when the corpus is absent.
std::string CorpusFile(const std::string& relative);

// Runs a shell command and returns its exit status; its standard output is
// stored in `output` when given.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace vorlo::test
