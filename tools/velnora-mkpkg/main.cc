// velnora-mkpkg: builds a component package (a 7z archive, LZMA2 cut into
// independent blocks so extraction can use several cores) from the demo
// programs, with optional padding for benchmarks, and prints the package's
// description for the update service as one JSON line.
//
//   velnora-mkpkg --type store --version 5.1.0.10 --out velnora_store.7z
//       [--demo-dir DIR] [--library 7z.so] [--block-size 8m] [--threads 2]
//       [--level N] [--random-padding 100m] [--compressible-padding 100m]
//       [--setup-exit N] [--setup-delay-ms N] [--omit Uninstall.exe]
//
// Types: other 0, store 1, box 2, image 3, luma 4, rovplay 5, zvapplet 6
// (or the number). The store package holds VelnoraStore.exe, Velnora.exe,
// VelnoraLauncher.exe, Uninstall.exe, resources/icon/apk.ico, Setup.exe and
// setup.json; the others hold Setup.exe, setup.json and a small payload.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/hex.h"
#include "common/archive/archive.h"
#include "platform/file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Filled by Parse and only read afterwards. Two fields need more than their default here: Parse
// sets demo_dir before it looks at the arguments and refuses an empty out.
struct Options {
  int type = 1;
  std::string version = "5.1.0.10";
  fs::path out;
  fs::path demo_dir;
  fs::path library = "/usr/lib/p7zip/7z.so";
  // 8 MiB blocks: extraction as fast as with 16 or 64 MiB, with a quarter of
  // the memory of 16 MiB (the decoder holds two blocks per thread).
  uint64_t block_size = 8ull << 20;
  uint32_t threads = 2;
  int level = -1;
  uint64_t random_padding = 0;
  uint64_t compressible_padding = 0;
  // Both setup_ values travel in setup.json, as exit_code and delay_ms; they do not change this
  // tool's own exit code.
  int setup_exit = 0;
  int setup_delay_ms = 0;
  // Names as they stand inside the archive, so the icon is left out with resources/icon/apk.ico
  // and not with apk.ico.
  std::set<std::string> omit;
};

// Exits with 2, against 1 for an archive error. Being [[noreturn]], it lets ParseSize and
// ParseType end in a call to it without returning a value.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "velnora-mkpkg: " << why << "\n"
            << "usage: velnora-mkpkg --type store|other|box|image|luma|rovplay|zvapplet|N --out FILE\n"
               "  [--version V] [--demo-dir DIR] [--library 7z.so] [--block-size 8m] [--threads N]\n"
               "  [--level N] [--random-padding SIZE] [--compressible-padding SIZE]\n"
               "  [--setup-exit N] [--setup-delay-ms N] [--omit NAME]\n";
  std::exit(2);
}

// stoull stops at the first character that is not part of the number and leaves its position in
// end: "8m" gives n = 8 and unit "m", so 8 << 20 = 8388608. Text without a leading number makes it
// throw, and units are lower case only, so "8M" is refused; both end in Usage.
uint64_t ParseSize(const std::string& text) {
  size_t end = 0;
  unsigned long long n = 0;
  try {
    n = std::stoull(text, &end);
  } catch (const std::exception&) {
    Usage("bad size " + text);
  }
  std::string unit = text.substr(end);
  if (unit.empty() || unit == "b") return n;
  if (unit == "k") return n << 10;
  if (unit == "m") return n << 20;
  if (unit == "g") return n << 30;
  Usage("bad size unit " + text);
}

int ParseType(const std::string& t) {
  static const std::map<std::string, int> kTypes = {{"other", 0}, {"store", 1},   {"box", 2},     {"image", 3},
                                                    {"luma", 4},  {"rovplay", 5}, {"zvapplet", 6}};
  // Known names come first and other text is read as a number, so "store" and "1" both give 1.
  if (auto it = kTypes.find(t); it != kTypes.end()) return it->second;
  try {
    return std::stoi(t);
  } catch (const std::exception&) {
    Usage("unknown type " + t);
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  o.demo_dir = fs::path(platform::ModuleHostPath()).parent_path() / "demo";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is consumed here and not taken for an option on the
    // next round.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--type") o.type = ParseType(next());
    else if (a == "--version") o.version = next();
    else if (a == "--out") o.out = next();
    else if (a == "--demo-dir") o.demo_dir = next();
    else if (a == "--library") o.library = next();
    else if (a == "--block-size") o.block_size = ParseSize(next());
    else if (a == "--threads") o.threads = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--level") o.level = std::stoi(next());
    else if (a == "--random-padding") o.random_padding = ParseSize(next());
    else if (a == "--compressible-padding") o.compressible_padding = ParseSize(next());
    else if (a == "--setup-exit") o.setup_exit = std::stoi(next());
    else if (a == "--setup-delay-ms") o.setup_delay_ms = std::stoi(next());
    else if (a == "--omit") o.omit.insert(next());
    else Usage("unknown option " + a);
  }
  if (o.out.empty()) Usage("--out is required");
  return o;
}

// A 16x16 32-bit icon, enough for anything that opens apk.ico.
std::string IconBytes() {
  std::string ico;
  auto u16 = [&](uint16_t v) { ico.push_back(char(v & 0xFF)), ico.push_back(char(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
  // The pixels take 16 x 16 x 4 = 1024 bytes. The mask has one bit per pixel and its 2-byte rows
  // are padded to 4, which makes 64; with the 40-byte bitmap header the image is 1128 bytes.
  const uint32_t pixels = 16 * 16 * 4, mask = 16 * 4, image = 40 + pixels + mask;
  u16(0), u16(1), u16(1);                                   // icon directory, one image
  ico += char(16), ico += char(16), ico += char(0), ico += char(0);
  // The offset 22 is the 6-byte directory plus this one 16-byte entry.
  u16(1), u16(32), u32(image), u32(22);                     // planes, bits, size, offset
  // The height is given as 32, not 16, because an icon's bitmap header counts the colour rows and
  // the mask rows together.
  u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(pixels), u32(0), u32(0), u32(0), u32(0);
  for (int i = 0; i < 16 * 16; ++i) ico += std::string("\x40\x80\xE0\xFF", 4);  // orange-ish
  ico += std::string(mask, '\0');
  return ico;
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Incompressible bytes.
void WriteRandom(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The fixed seed makes every run write the same bytes, so packages built with equal padding can
  // be compared.
  std::mt19937_64 gen(0x5EED);
  std::vector<uint64_t> block(1 << 17);
  while (size > 0) {
    for (auto& v : block) v = gen();
    // A block is 131072 values of 8 bytes, or 1 MiB, and only the last round may write less: 2.5
    // MiB goes out as 1, 1 and 0.5.
    uint64_t n = std::min<uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Log-like text: compresses well, but not to nothing.
void WriteCompressible(const fs::path& path, uint64_t size) {
  static const char* kWords[] = {"engine", "render", "frame", "texture", "load", "module", "ok", "retry",
                                 "cache", "shader", "audio", "input", "sync", "vsync", "thread", "queue"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 gen(0xC0DE);
  std::string buf;
  uint64_t line = 0;
  while (size > 0) {
    buf.clear();
    // The length is tested before a line is added, so buf ends a little over 1 MiB. The min below
    // cuts the last buffer to the exact size asked for, possibly in the middle of a line.
    while (buf.size() < (1 << 20)) {
      buf += '[';
      buf += std::to_string(1700000000 + line++);
      buf += "] ";
      for (int w = 0; w < 8; ++w) {
        buf += kWords[gen() % 16];
        buf += ' ';
      }
      buf += std::to_string(gen() % 100000) + "\n";
    }
    uint64_t n = std::min<uint64_t>(size, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

std::string Md5Hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  base::Digest md5(base::DigestType::kMd5);
  // Page-aligned (reads this large go straight into it): the system's copy
  // into memory not aligned to a cache line can be several times slower.
  const platform::PageBuffer buf(1 << 20);
  if (!buf.data()) {
    std::cerr << "velnora-mkpkg: no memory to read " << path << "\n";
    std::exit(1);
  }
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) md5.Update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  return base::HexLower(md5.Finish());
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetProcessArgs(argc, argv);
  Options o = Parse(argc, argv);
  // Sits beside the output: velnora_store.7z gets velnora_store.7z.staging. What an earlier run
  // left there is cleared first.
  const fs::path staging = fs::path(o.out.string() + ".staging");
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);

  std::vector<common::ArchiveInput> inputs;
  // Only the path of source is noted here, so staged files must stay on disk until CreateArchive
  // has run.
  auto add = [&](const fs::path& source, const std::string& name) {
    if (!o.omit.count(name)) inputs.push_back({source, name});
  };
  // The program must exist even when --omit names it, because the check comes before add.
  auto demo = [&](const std::string& image) {
    fs::path p = o.demo_dir / image;
    if (!fs::exists(p)) Usage("missing demo program " + p.string());
    add(p, image);
  };

  nlohmann::json manifest = {{"type", o.type}, {"version", o.version}, {"exit_code", o.setup_exit},
                             {"delay_ms", o.setup_delay_ms}, {"root_files", nlohmann::json::array()}};
  if (o.type == 1) {
    // --omit does not touch this list: with Uninstall.exe omitted, setup.json still names it.
    manifest["root_files"] = {"VelnoraLauncher.exe", "Uninstall.exe"};
    for (const char* image : {"VelnoraStore.exe", "Velnora.exe", "VelnoraLauncher.exe", "Uninstall.exe"}) demo(image);
    WriteFile(staging / "apk.ico", IconBytes());
    add(staging / "apk.ico", "resources/icon/apk.ico");
  } else {
    WriteFile(staging / "payload.txt", "component " + std::to_string(o.type) + " " + o.version + "\n");
    add(staging / "payload.txt", "payload.txt");
  }
  demo("Setup.exe");
  WriteFile(staging / "setup.json", manifest.dump(2) + "\n");
  add(staging / "setup.json", "setup.json");
  if (o.random_padding) {
    WriteRandom(staging / "padding.bin", o.random_padding);
    add(staging / "padding.bin", "data/padding.bin");
  }
  if (o.compressible_padding) {
    WriteCompressible(staging / "padding.log", o.compressible_padding);
    add(staging / "padding.log", "data/padding.log");
  }

  try {
    common::ArchiveLibrary library(o.library);
    common::CompressOptions options;
    options.threads = o.threads;
    options.level = o.level;
    options.lzma2_block_size = o.block_size;
    common::CreateArchive(library, inputs, o.out, options);
  } catch (const common::ArchiveError& e) {
    std::cerr << "velnora-mkpkg: " << e.what() << " (code " << e.code() << ")\n";
    fs::remove_all(staging, ec);
    return 1;
  }
  fs::remove_all(staging, ec);
  // Size and MD5 describe the finished archive, so this has to follow CreateArchive. The name is
  // the file name without its extension.
  nlohmann::json info = {{"name", o.out.stem().string()}, {"type", o.type},
                         {"version", o.version},          {"size", fs::file_size(o.out)},
                         {"md5", Md5Hex(o.out)},          {"file", fs::absolute(o.out).string()}};
  // Errors go to stderr and this is the only output on stdout, so a caller can parse all of it as
  // JSON.
  std::cout << info.dump() << "\n";
  return 0;
}
