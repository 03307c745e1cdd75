// vanro-pack and vanro-demo, run as the real programs: the package they make passes the installer's
// own checks, every input that the installer would refuse is refused before anything is written,
// and the demo is the same bytes for the same seed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/launch_copy.h"
#include "common/patch_error.h"
#include "common/platform.h"
#include "common/text.h"
#include "integrity/core_list.h"
#include "integrity/sha256.h"
#include "package/component_signature.h"
#include "package/manifest.h"
#include "tests/support/demo.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/pack/pack.h"

namespace {

namespace fs = std::filesystem;

const std::string TEST_KEY = VANRO_SOURCE_DIR "/tools/keys/test-private-key.pem";

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A tool run with the program first among its UTF-8 arguments.
using ProgramRun = RunResult;
ProgramRun run_program(const TempDir&, const std::vector<std::string>& arguments,
                       const Environment& environment = {}) {
  std::vector<std::u16string> rest;
  for (std::size_t i = 1; i < arguments.size(); ++i) rest.push_back(utf8_to_wide(arguments[i]));
  return ::run_program(utf8_to_wide(arguments[0]), rest, environment);
}

ProgramRun pack(const TempDir& scratch, const fs::path& input, const fs::path& out, const std::string& key = TEST_KEY) {
  return run_program(scratch, {VANRO_PACK_PATH, "--input", input.string(), "--key", key, "--out", out.string()});
}

std::u16string wide(const fs::path& path) { return utf8_to_wide(path.string()); }

// Every regular file below a folder, by relative path, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).generic_string()] = read_bytes(entry.path());
  return files;
}

const fs::path GRP = "_vanro/patch/AdvData/GRP/SYSTEM";
const fs::path MES = "_vanro/patch/AdvData/MES";

std::string first_translated_script(const fs::path& input) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(input / MES)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names.front();
}

std::string utf16_ini(const std::u16string& text, bool with_bom = true) {
  std::string bytes = with_bom ? "\xFF\xFE" : "";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// ---- The package --------------------------------------------------------------------------------

// The package's own checks run in demo_package_test.cpp on both platforms; here what only the
// native build can see.
TEST(PackTool, DemoPackageCarriesThisBuildsPrograms) {
  const DemoPaths& demo = small_demo();
  fs::path package(demo.package);
  fs::perms installer = fs::status(package / "VANROInstaller.exe").permissions();
  EXPECT_NE(installer & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_bytes(package / "VANROInstaller.exe"), read_bytes(VANRO_INSTALLER_PATH));
  EXPECT_EQ(read_bytes(package / "patch/VANROLauncher.exe"), read_bytes(VANRO_LAUNCHER_PATH));
}

TEST(PackTool, PackingTheDemoInputAgainGivesTheSamePackage) {
  const DemoPaths& demo = small_demo();
  TempDir scratch;
  fs::path out = fs::path(scratch.path) / "package";
  ProgramRun run = pack(scratch, fs::path(demo.input), out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("515 records (511 signed)"), std::string::npos) << run.err;
  std::map<std::string, std::string> made = tree(out), demo_package = tree(fs::path(demo.package));
  demo_package.erase("VANROInstaller.exe");
  EXPECT_TRUE(made == demo_package);
}

// ---- Refusals of the input ----------------------------------------------------------------------

struct InputCase {
  const char* name;
  std::function<void(const fs::path& input)> change;
  std::vector<std::string> expected;  // each must appear in the error output
};

void rename_graphic(const fs::path& input, const std::string& to) {
  fs::rename(input / GRP / "BTN_001.png", input / to);
}

std::vector<InputCase> input_cases() {
  return {
      {"a resource too few", [](const fs::path& in) { fs::remove(in / GRP / "BTN_001.png"); },
       {"input: 502 files under _vanro/patch/AdvData/; a package holds exactly 503 resources"}},
      {"a resource too many", [](const fs::path& in) { write_bytes(in / GRP / "EXTRA.png", "x"); },
       {"input: 504 files under _vanro/patch/AdvData/"}},
      {"a translated script that the save table expects",
       [](const fs::path& in) { fs::remove(in / MES / "ED_01.MES"); },
       {"input: 502 files", "_vanro/patch/AdvData/MES/ed_01.MES: missing; record \"ed_01\" in _vanro/save-offsets.bin"}},
      {"a fixed file missing", [](const fs::path& in) { fs::remove(in / "_vanro/japanese.bin"); },
       {"_vanro/japanese.bin: missing; every package holds it"}},
      {"a character the installer refuses", [](const fs::path& in) { rename_graphic(in, (GRP / "BTN|001.png").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN|001.png: unsafe path"}},
      {"a name ending in a dot", [](const fs::path& in) { rename_graphic(in, (GRP / "BTN_001.").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN_001.: unsafe path"}},
      {"a space, which the core list refuses", [](const fs::path& in) { rename_graphic(in, (GRP / "BTN 001.png").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN 001.png: the signed core list refuses this path"}},
      {"a device name", [](const fs::path& in) { rename_graphic(in, (GRP / "CONIN$.png").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/CONIN$.png: names a device"}},
      {"another file's staging name",
       [](const fs::path& in) { rename_graphic(in, (GRP / "BTN_001.png.VANRO-NEW").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN_001.png.VANRO-NEW: ends like the installer's staging files"}},
      {"a name that is not UTF-8", [](const fs::path& in) { rename_graphic(in, (GRP / "\xFF.png").string()); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/\\xFF.png: the name is not valid UTF-8"}},
      {"a folder the installer does not install into",
       [](const fs::path& in) {
         fs::create_directories(in / "_vanro/patch/AdvData/SE");
         rename_graphic(in, "_vanro/patch/AdvData/SE/BTN_001.png");
       },
       {"_vanro/patch/AdvData/SE/BTN_001.png: not a file the patch may install"}},
      {"an extra file in the game folder", [](const fs::path& in) { write_bytes(in / "README.txt", "x"); },
       {"README.txt: not a file the patch may install"}},
      {"a fixed file in another letter case",
       [](const fs::path& in) { fs::rename(in / "_vanro/hook.ini", in / "_vanro/Hook.ini"); },
       {"_vanro/Hook.ini: must be named exactly _vanro/hook.ini", "_vanro/hook.ini: missing"}},
      {"the launch copy", [](const fs::path& in) { write_bytes(in / "_vanro/runtime/VANROGame.exe", "MZ"); },
       {"_vanro/runtime/VANROGame.exe: is the launch copy"}},
      {"the launch copy in another letter case",
       [](const fs::path& in) { write_bytes(in / "_vanro/runtime/vanrogame.EXE", "MZ"); },
       {"_vanro/runtime/vanrogame.EXE: is the launch copy"}},
      {"a core list of its own", [](const fs::path& in) { write_bytes(in / "_vanro/core-files.tsv", "VANROAUTH01\n"); },
       {"_vanro/core-files.tsv: is written by vanro-pack"}},
      {"two names equal without regard to case",
       [](const fs::path& in) {
         std::string name = first_translated_script(in);
         std::string lower = name;
         std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
         fs::copy_file(in / MES / name, in / MES / lower);
         fs::remove(in / GRP / "BTN_001.png");
       },
       {": same name as _vanro/patch/AdvData/MES/"}},
      {"a file over 128 MiB", [](const fs::path& in) { fs::resize_file(in / GRP / "BTN_001.png", 134217729); },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN_001.png: is 134217729 bytes; the installer hashes files of at most "
        "134217728 bytes"}},
      {"a symbolic link",
       [](const fs::path& in) {
         fs::remove(in / GRP / "BTN_001.png");
         fs::create_symlink(in / GRP / "BTN_002.png", in / GRP / "BTN_001.png");
       },
       {"_vanro/patch/AdvData/GRP/SYSTEM/BTN_001.png: is a symbolic link"}},
      {"hook.ini in UTF-8", [](const fs::path& in) { write_bytes(in / "_vanro/hook.ini", "[hud]\r\ntoggle_key=X\r\n"); },
       {"_vanro/hook.ini: must be UTF-16 LE with the byte-order mark FF FE"}},
      {"hook.ini without its byte-order mark",
       [](const fs::path& in) { write_bytes(in / "_vanro/hook.ini", utf16_ini(u"[hud]\r\ntoggle_key=X\r\n", false)); },
       {"_vanro/hook.ini: must be UTF-16 LE"}},
      {"hook.ini with another default key",
       [](const fs::path& in) { write_bytes(in / "_vanro/hook.ini", utf16_ini(u"; runtime\r\n[hud]\r\ntoggle_key = Q\r\n")); },
       {"_vanro/hook.ini: [hud] toggle_key is \"Q\"; the package must hold the default X"}},
      {"hook.ini with the key in another section",
       [](const fs::path& in) { write_bytes(in / "_vanro/hook.ini", utf16_ini(u"[hudson]\r\ntoggle_key=X\r\n")); },
       {"_vanro/hook.ini: has no toggle_key in section [hud]"}},
      {"hook.ini with the key twice",
       [](const fs::path& in) {
         write_bytes(in / "_vanro/hook.ini", utf16_ini(u"[hud]\r\ntoggle_key=X\r\n[HUD]\r\nTOGGLE_KEY=Y\r\n"));
       },
       {"_vanro/hook.ini: has toggle_key in section [hud] more than once"}},
      {"a translated script changed after the save table was made",
       [](const fs::path& in) { std::ofstream(in / MES / first_translated_script(in), std::ios::app) << "x"; },
       {"differs from digest2", "in _vanro/save-offsets.bin"}},
      {"a translated script without a save table record",
       [](const fs::path& in) {
         write_bytes(in / MES / "ZZZ.MES", "x");
         fs::remove(in / GRP / "BTN_001.png");
       },
       {"_vanro/patch/AdvData/MES/ZZZ.MES: no record of this script in _vanro/save-offsets.bin"}},
      {"a malformed save table", [](const fs::path& in) { fs::resize_file(in / "_vanro/save-offsets.bin", 7); },
       {"_vanro/save-offsets.bin: Truncated save compatibility table"}},
  };
}

TEST(PackTool, RefusesEveryInputTheInstallerWouldRefuse) {
  const DemoPaths& demo = small_demo();
  for (const InputCase& c : input_cases()) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::path input = fs::path(scratch.path) / "input", out = fs::path(scratch.path) / "package";
    copy_tree(demo.input, wide(input));
    c.change(input);
    ProgramRun run = pack(scratch, input, out);
    EXPECT_EQ(run.exit_code, 1);
    for (const std::string& expected : c.expected)
      EXPECT_NE(run.err.find(expected), std::string::npos)
          << "expected: " << expected << "\nstderr:\n" << run.err;
    EXPECT_NE(run.err.find("; nothing was written"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(PackTool, RefusesAnOutputFolderThatIsNotEmptyOrInsideTheInput) {
  const DemoPaths& demo = small_demo();
  TempDir scratch;
  fs::path input = fs::path(scratch.path) / "input", out = fs::path(scratch.path) / "package";
  copy_tree(demo.input, wide(input));
  write_bytes(out / "keep.txt", "mine");
  ProgramRun run = pack(scratch, input, out);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("package: exists and is not empty"), std::string::npos) << run.err;
  EXPECT_EQ(tree(out).size(), 1u);

  run = pack(scratch, input, input / "package");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("lies inside the input folder"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(input / "package"));
}

TEST(PackTool, RefusesKeysItCannotSignWith) {
  const DemoPaths& demo = small_demo();
  TempDir scratch;
  fs::path out = fs::path(scratch.path) / "package";
  fs::path garbage = fs::path(scratch.path) / "garbage.pem", p384 = fs::path(scratch.path) / "p384.pem";
  write_bytes(garbage, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EVP_PKEY* key = EVP_EC_gen("P-384");
  ASSERT_NE(key, nullptr);
  FILE* file = std::fopen(p384.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  EVP_PKEY_free(key);

  struct KeyCase {
    fs::path key;
    std::string expected;
  };
  for (const KeyCase& c : {KeyCase{fs::path(scratch.path) / "missing.pem", "missing.pem: cannot open the key file"},
                           KeyCase{garbage, "garbage.pem: not an unencrypted private key in PEM"},
                           KeyCase{p384, "p384.pem: not an ECDSA P-256 key"}}) {
    ProgramRun run = pack(scratch, fs::path(demo.input), out, c.key.string());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(PackTool, RefusesABadCommandLineAndShowsHelp) {
  TempDir scratch;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{VANRO_PACK_PATH},
        {VANRO_PACK_PATH, "--input", "a", "--key", "b"},
        {VANRO_PACK_PATH, "--input", "a", "--input", "b", "--key", "c", "--out", "d"},
        {VANRO_PACK_PATH, "--input", "a", "--key", "b", "--out"},
        {VANRO_PACK_PATH, "--sign", "a"},
        {VANRO_PACK_PATH, "--check"}}) {
    ProgramRun run = run_program(scratch, arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("usage: vanro-pack --input DIR --key KEY.pem --out PKG"), std::string::npos) << run.err;
  }
  for (const char* program : {VANRO_PACK_PATH, VANRO_DEMO_PATH})
    for (const char* help : {"--help", "-h"}) {
      ProgramRun run = run_program(scratch, {program, help});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out.rfind("usage: vanro-", 0), 0u) << run.out;
    }
}

// A broken tree is refused with vanro-pack's lines before the release builds anything.
TEST(ReleaseScript, RefusesABrokenTreeBeforeItBuilds) {
  TempDir scratch;
  fs::path root(scratch.path), input = root / "input", key = root / "signer.pem";
  copy_tree(small_demo().input, wide(input));
  fs::remove(input / "_vanro/hook.ini");
  ASSERT_EQ(run_program(scratch, {VANRO_PACK_PATH, "--generate-key", key.string()}).exit_code, 0);
  ProgramRun run = run_program(scratch,
                               {VANRO_SOURCE_DIR "/scripts/release.sh", "--key", key.string(), "--input", input.string(),
                                "--out", (root / "out").string(), "--build-dir", (root / "build").string()},
                               {{"NATIVE_TOOLS", fs::path(VANRO_PACK_PATH).parent_path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("vanro-pack: _vanro/hook.ini: missing; every package holds it\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("release.sh: vanro-pack refused the patch tree " + input.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "build") || fs::exists(root / "out"));
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST(PackTool, GeneratesKeysAndPrintsTheirPublicHalf) {
  TempDir scratch;
  ProgramRun run = run_program(scratch, {VANRO_PACK_PATH, "--print-public-key", TEST_KEY});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, read_bytes(VANRO_SOURCE_DIR "/tools/keys/test-public-key.hex"));

  fs::path key = fs::path(scratch.path) / "release.pem";
  run = run_program(scratch, {VANRO_PACK_PATH, "--generate-key", key.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.out.size(), 129u);
  EXPECT_EQ(run.out.find_first_not_of("0123456789abcdef"), 128u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string generated_public = run.out, pem = read_bytes(key);

  run = run_program(scratch, {VANRO_PACK_PATH, "--print-public-key", key.string()});
  EXPECT_EQ(run.out, generated_public);

  run = run_program(scratch, {VANRO_PACK_PATH, "--generate-key", key.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("release.pem: already exists"), std::string::npos) << run.err;
  EXPECT_EQ(read_bytes(key), pem);
}

// A package signed with a key other than the installer's is well formed, verifies with its own
// key, and is refused by this build's installer; vanro-pack says which key the installer needs.
TEST(PackTool, PackageSignedWithAnotherKey) {
  const DemoPaths& demo = small_demo();
  TempDir scratch;
  fs::path key = fs::path(scratch.path) / "other.pem", out = fs::path(scratch.path) / "package";
  ProgramRun run = run_program(scratch, {VANRO_PACK_PATH, "--generate-key", key.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string public_hex = run.out.substr(0, 128);

  run = pack(scratch, fs::path(demo.input), out, key.string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("-DVANRO_PUBLIC_KEY_HEX=" + public_hex), std::string::npos) << run.err;

  uint8_t blob[72] = {0x45, 0x43, 0x53, 0x31, 0x20, 0x00, 0x00, 0x00};
  for (std::size_t i = 0; i < 64; ++i) blob[8 + i] = static_cast<uint8_t>(std::stoi(public_hex.substr(2 * i, 2), nullptr, 16));
  std::string list = read_bytes(out / "patch/_vanro/core-files.tsv"), signature = read_bytes(out / "patch/_vanro/core-files.sig");
  Sha256 hasher;
  hasher.reset();
  hasher.update(list.data(), list.size());
  std::array<uint8_t, 32> digest_array = hasher.finish();
  uint8_t digest[32], signature_bytes[64];
  std::copy(digest_array.begin(), digest_array.end(), digest);
  ASSERT_EQ(signature.size(), 64u);
  std::copy(signature.begin(), signature.end(), signature_bytes);
  EXPECT_EQ(platform::verify_p256(blob, digest, signature_bytes), platform::SignatureCheck::valid);

  PatchManifest manifest = read_patch_manifest(wide(out));
  try {
    check_component_signature(wide(out / "patch"), manifest);
    ADD_FAILURE() << "a package signed with another key was accepted";
  } catch (const PatchError& error) {
    EXPECT_STREQ(error.what(), "补丁核心签名无效，请重新获取完整补丁。");
  }
  reported_file.clear();
}

// RFC 6979, A.2.5: P-256 with SHA-256 over "sample" and "test".
TEST(PackSigning, DeterministicSignaturesMatchTheRfc6979Vectors) {
  auto bytes32 = [](const std::string& hex) {
    std::array<uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
  };
  auto digest_of = [](const std::string& message) {
    Sha256 hasher;
    hasher.reset();
    hasher.update(message.data(), message.size());
    return hasher.finish();
  };
  std::array<uint8_t, 32> scalar = bytes32("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  std::array<uint8_t, 64> sample = sign_digest_deterministic(scalar, digest_of("sample"));
  EXPECT_EQ(to_hex(sample.data(), 64),
            "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
            "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  std::array<uint8_t, 64> test = sign_digest_deterministic(scalar, digest_of("test"));
  EXPECT_EQ(to_hex(test.data(), 64),
            "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
            "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
}

// ---- The demo generator -------------------------------------------------------------------------

TEST(DemoGenerator, SameSeedSameBytesAnotherSeedAnotherDemo) {
  TempDir scratch;
  fs::path a = fs::path(scratch.path) / "a", b = fs::path(scratch.path) / "b", c = fs::path(scratch.path) / "c";
  for (const auto& [out, seed] : {std::pair{a, "7"}, std::pair{b, "7"}, std::pair{c, "8"}}) {
    ProgramRun run = run_program(scratch, {VANRO_DEMO_PATH, "--profile", "small", "--seed", seed, "--out", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("vanro-demo: small seed " + std::string(seed) + ": "), std::string::npos) << run.out;
  }
  std::map<std::string, std::string> first = tree(a);
  EXPECT_TRUE(first == tree(b));
  std::map<std::string, std::string> other = tree(c);
  EXPECT_NE(first.at("input/_vanro/save-offsets.bin"), other.at("input/_vanro/save-offsets.bin"));
  EXPECT_NE(first.at("package/patch/_vanro/core-files.sig"), other.at("package/patch/_vanro/core-files.sig"));

  // A demo that is there already is left alone; one whose stamp does not match is made again.
  ProgramRun again = run_program(scratch, {VANRO_DEMO_PATH, "--profile", "small", "--seed", "7", "--out", a.string()});
  EXPECT_NE(again.out.find(", up to date"), std::string::npos) << again.out << again.err;
  write_bytes(a / ".vanro-demo-stamp", "incomplete\n");
  fs::remove(a / "input/_vanro/hook.ini");
  again = run_program(scratch, {VANRO_DEMO_PATH, "--profile", "small", "--seed", "7", "--out", a.string()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find(", up to date"), std::string::npos) << again.out;
  EXPECT_TRUE(first == tree(a));
}

TEST(DemoGenerator, HoldsTheScriptsAndResourcesOfTheTable) {
  const DemoPaths& demo = small_demo();
  std::size_t scripts = 0, translated = 0, graphics = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(demo.game) / "AdvData/MES")) {
    EXPECT_EQ(entry.path().extension(), ".MES");
    ++scripts;
  }
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(fs::path(demo.input) / MES)) ++translated;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(fs::path(demo.input) / GRP)) ++graphics;
  EXPECT_EQ(scripts, 511u);
  EXPECT_EQ(translated, 300u);
  EXPECT_EQ(graphics, 203u);
  EXPECT_EQ(read_bytes(fs::path(demo.input) / "_vanro/hook.ini").substr(0, 2), "\xFF\xFE");
}

TEST(DemoGenerator, PadsAGivenGameProgramWithZeroBytes) {
  TempDir scratch;
  fs::path program = fs::path(scratch.path) / "game.exe", out = fs::path(scratch.path) / "demo";
  write_bytes(program, "MZ stand-in");
  ProgramRun run = run_program(scratch, {VANRO_DEMO_PATH, "--profile", "small", "--seed", "1", "--out", out.string(),
                                  "--zdh-exe", program.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string zdh = read_bytes(out / "game/ZDH.EXE");
  uint64_t largest = 0;
  for (const LaunchFix& fix : LAUNCH_FIX_TABLE) largest = std::max<uint64_t>(largest, fix.offset);
  EXPECT_GT(zdh.size(), largest);
  EXPECT_EQ(zdh.substr(0, 11), "MZ stand-in");
  EXPECT_EQ(zdh.find_first_not_of('\0', 11), std::string::npos);
}

TEST(DemoGenerator, RefusesAFolderItDidNotMake) {
  TempDir scratch;
  fs::path out = fs::path(scratch.path) / "demo";
  write_bytes(out / "notes.txt", "mine");
  ProgramRun run = run_program(scratch, {VANRO_DEMO_PATH, "--profile", "small", "--seed", "1", "--out", out.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is not empty and holds no earlier demo"), std::string::npos) << run.err;
  EXPECT_EQ(read_bytes(out / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(out / "game"));

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{VANRO_DEMO_PATH, "--profile", "huge", "--seed", "1", "--out", out.string()},
        {VANRO_DEMO_PATH, "--profile", "small", "--seed", "-1", "--out", out.string()},
        {VANRO_DEMO_PATH, "--profile", "small", "--seed", "1"}}) {
    run = run_program(scratch, arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("usage: vanro-demo"), std::string::npos) << run.err;
  }
}

}  // namespace
