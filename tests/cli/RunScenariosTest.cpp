// vorlo-convert over many files: names that never overwrite, recursion,
// skipping what exists, shards, the report, interruption, protected and linked
// outputs, and unusual names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "CliSupport.h"

namespace vorlo {
namespace {

using namespace test;
using Names = std::vector<std::string>;

// Runs the converter over generated folders and lists, then compares the resulting file names,
// bytes, report lines and exit status with what the scenario calls for. The helpers build the
// inputs: a seed gives an image its own size and colours, so a thumbnail can be traced back to its
// source by its bytes. A file converted alone serves as the reference for the same file converted
// among others. Name sets are compared whole, so surplus files fail a test as surely as absent
// ones. Tests work in temporary folders of their own and share no state.
std::set<std::string> NameSet(const std::map<std::string, std::vector<uint8_t>>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

std::set<std::string> ThumbnailSet(const Names& bases) {
  // Expands the base names to their thumbnail names and sorts them into a set, the form NameSet
  // gives, so the two can be compared directly.
  const Names names = ThumbnailNames(bases);
  return std::set<std::string>(names.begin(), names.end());
}

// Makes the image `name` under `dir` from a bitmap of its own colours; other
// extensions than bmp and dib go through ImageMagick.
void MakeImage(const fs::path& dir, const std::string& name, int seed) {
  // The name may hold sub-folders, as in sub/deeper/b.bmp, so the parent folders are made first.
  fs::create_directories((dir / name).parent_path());
  const std::string ext = name.substr(name.rfind('.') + 1);
  if (ext == "bmp" || ext == "dib") {
    // Both the size and the colours follow from the seed: seed 3 gives a 33x26 image. Two files of
    // one test need different seeds wherever their thumbnails must be told apart.
    MakeBmp((dir / name).string(), 30 + seed, 20 + 2 * seed, seed * 17);
    return;
  }
  const std::string bmp = (dir / name).string() + ".src.bmp";
  MakeBmp(bmp, 30 + seed, 20 + 2 * seed, seed * 17);
  // The format is put before the path, as in jpg:/some/folder/.jpg, so that ImageMagick is told
  // the format outright. The intermediate bitmap is removed afterwards, or a folder run would
  // convert it too.
  ASSERT_EQ(RunCommand("/usr/bin/convert " + Quote(bmp) + " " + Quote(ext + ":" + (dir / name).string())), 0) << name;
  fs::remove(bmp);
}

// The thumbnails of one file converted alone, by suffix.
std::map<std::string, std::vector<uint8_t>> Alone(const TempDir& dir, const fs::path& file) {
  // The folder name comes from a hash of the path, so different sources do not share one, and
  // emptying it first lets the same file be converted again by a later call.
  const fs::path out = dir.Path() / ("alone-" + std::to_string(std::hash<std::string>{}(file.string())));
  fs::remove_all(out);
  EXPECT_EQ(RunConvert(dir, "-q -o " + Quote(out.string()) + " " + Quote(file.string())).Status, 0);
  std::map<std::string, std::vector<uint8_t>> bySuffix;
  // The key starts at the last dash: a-1-large.bmp is stored under -large.bmp. Callers can then
  // compare thumbnails whose base names differ.
  for (auto& [name, bytes] : Contents(out)) bySuffix[name.substr(name.rfind('-'))] = bytes;
  return bySuffix;
}

TEST(RunScenarios, NoRunWritesTwoFilesThumbnailsToTheSameNames) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  // One row of the table. A base name already taken gets the file's index in its list appended: in
  // a.jpg, b.jpg, a.png the third file has index 2 and becomes a-2. The index counts from 0 within
  // each folder, which is why the only file of a second folder becomes a-0. If the new name is
  // taken as well, the index is appended again, giving a-2-2.
  struct Case {
    const char* What;
    Names Files;         // made under the case's folder
    std::string Args;    // {} stands for the case's folder
    std::string Output;  // the folder holding the thumbnails, relative
    // The complete set of expected base names; a file named just .jpg has an empty one.
    Names Bases;
    // Which file each base name's thumbnails come from.
    std::vector<std::pair<std::string, std::string>> From;
  } cases[] = {
      {"files one by one",
       {"a.jpg", "a.png"},
       "{}/a.jpg {}/a.png",
       ".",
       {"a", "a-1"},
       {{"a", "a.jpg"}, {"a-1", "a.png"}}},
      {"a base name written two files before",
       {"a.jpg", "b.jpg", "a.png"},
       "{}/a.jpg {}/b.jpg {}/a.png",
       ".",
       {"a", "b", "a-2"},
       {{"a-2", "a.png"}}},
      {"four files of one base name",
       {"photo.jpg", "photo.png", "photo.bmp", "photo.gif"},
       "{}/photo.jpg {}/photo.png {}/photo.bmp {}/photo.gif",
       ".",
       {"photo", "photo-1", "photo-2", "photo-3"},
       {{"photo", "photo.jpg"}, {"photo-3", "photo.gif"}}},
      {"a folder in name order",
       {"in/a.jpg", "in/a.k.gif", "in/a.png"},
       "{}/in",
       "in/ZuvizEzor",
       {"a", "a.k", "a-2"},
       {{"a", "in/a.jpg"}, {"a-2", "in/a.png"}}},
      {"two folders into one output",
       {"m1/a.jpg", "m2/a.jpg"},
       "-o {}/out {}/m1 {}/m2",
       "out",
       {"a", "a-0"},
       {{"a", "m1/a.jpg"}, {"a-0", "m2/a.jpg"}}},
      {"two folders, each its own output",
       {"d1/z.jpg", "d2/z.png"},
       "{}/d1 {}/d2",
       "d2/ZuvizEzor",
       {"z"},
       {{"z", "d2/z.png"}}},
      {"a file named .jpg", {".jpg"}, "{}/.jpg", ".", {""}, {}},
      {"a name that is taken twice",
       {"in/a-2.bmp", "in/a.bmp", "in/a.dib"},
       "{}/in",
       "in/ZuvizEzor",
       {"a-2", "a", "a-2-2"},
       {{"a-2", "in/a-2.bmp"}, {"a-2-2", "in/a.dib"}}},
  };
  // The seed runs on through all the cases, so no two sources within a case are alike and the byte
  // comparison can tell which file a thumbnail came from.
  int seed = 1;
  for (const Case& c : cases) {
    TempDir dir;
    // Files named one by one leave their thumbnails in the current folder. The commands therefore
    // run in an empty folder apart from the sources, whose contents are then the thumbnails alone.
    const fs::path work = dir.Path() / "work";
    fs::create_directory(work);
    for (const std::string& f : c.Files) MakeImage(dir.Path(), f, seed++);
    std::string args = c.Args;
    // Replaces every {} by the temporary folder's path; the loop ends because that path holds no
    // {} of its own.
    for (size_t at; (at = args.find("{}")) != std::string::npos;) args.replace(at, 2, dir.Path().string());
    // Run twice: nothing carries over from one run to the next.
    for (int run = 0; run < 2; ++run) {
      const RunResult r = RunShell(dir, "cd " + Quote(work.string()) + " && " + kConvertBin + " -q " + args);
      ASSERT_EQ(r.Status, 0) << c.What << "\n" << r.Err;
    }
    const fs::path out = c.Output == "." ? work : dir.Path() / c.Output;
    // The names must be the same after the second run: thumbnails already on disk are overwritten
    // and do not count as taken names.
    EXPECT_EQ(NameSet(Contents(out)), ThumbnailSet(c.Bases)) << c.What;
    for (const auto& [base, file] : c.From) {
      // Right names are not enough, since two files could have swapped theirs; the bytes must
      // equal those of the named source converted alone.
      const auto alone = Alone(dir, dir.Path() / file);
      for (const auto& [suffix, bytes] : alone)
        EXPECT_TRUE(ReadFile((out / (base + suffix)).string()) == bytes) << c.What << ": " << base << suffix;
    }
  }
}

// The command in a shell that runs in `work` first.
RunResult RunIn(const TempDir& dir, const fs::path& work, const std::string& args) {
  return RunShell(dir, "cd " + Quote(work.string()) + " && " + kConvertBin + " " + args);
}

TEST(RunScenarios, RecursionSkipsOutputFoldersAndSymbolicLinks) {
  TempDir dir;
  const fs::path tree = dir.Path() / "tree";
  MakeImage(tree, "a.bmp", 1);
  // Has the same base name as the file above it, but goes to its own folder's output and so keeps
  // the plain name a.
  MakeImage(tree, "sub/a.bmp", 2);
  MakeImage(tree, "sub/deeper/b.bmp", 3);
  MakeImage(tree, "ZuvizEzor/old.bmp", 4);  // an earlier run's output folder
  MakeImage(dir.Path(), "elsewhere/c.bmp", 5);
  fs::create_directory_symlink(dir.Path() / "elsewhere", tree / "link");
  fs::create_directory(tree / "folder.png");  // walked into: no warning
  MakeImage(tree, "folder.png/d.bmp", 6);

  RunResult r = RunConvert(dir, "-j 2 -r " + Quote(tree.string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The four are a.bmp, sub/a.bmp, sub/deeper/b.bmp and folder.png/d.bmp. Walking the old output
  // folder or the link would raise the count.
  EXPECT_EQ(r.Out, "4 converted, 0 failed\n");
  EXPECT_EQ(r.Err, "");
  // The earlier run's old.bmp must still be there, neither converted nor removed.
  EXPECT_EQ(NameSet(Contents(tree / "ZuvizEzor")), [] {
    auto s = ThumbnailSet({"a"});
    s.insert("old.bmp");
    return s;
  }());
  EXPECT_EQ(NameSet(Contents(tree / "sub" / "ZuvizEzor")), ThumbnailSet({"a"}));
  EXPECT_EQ(NameSet(Contents(tree / "sub" / "deeper" / "ZuvizEzor")), ThumbnailSet({"b"}));
  EXPECT_EQ(NameSet(Contents(tree / "folder.png" / "ZuvizEzor")), ThumbnailSet({"d"}));
  EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere" / "ZuvizEzor")) << "not through the link";
  EXPECT_FALSE(fs::exists(tree / "ZuvizEzor" / "ZuvizEzor"));

  // With an output folder inside the tree: the same relative paths under it,
  // and the output folder is never walked, also when it already holds files.
  const fs::path thumbs = tree / "thumbs";
  // The second pass starts with thumbnails already inside the tree. If the output folder were
  // walked, they would be converted in turn and add names to the set below.
  for (int run = 0; run < 2; ++run) {
    r = RunConvert(dir, "-q -r -o " + Quote(thumbs.string()) + " " + Quote(tree.string()));
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  std::set<std::string> expected;
  for (const auto& [folder, base] : std::vector<std::pair<std::string, std::string>>{
           {"", "a"}, {"sub/", "a"}, {"sub/deeper/", "b"}, {"folder.png/", "d"}})
    for (const std::string& n : ThumbnailNames({base})) expected.insert(folder + n);
  // Tree gives names with their folders, so this checks the layout under the output folder too:
  // both files named a stay apart as a-... and sub/a-... without an index.
  EXPECT_EQ(NameSet(Tree(thumbs)), expected);
  EXPECT_TRUE(ReadFile((thumbs / "sub" / "deeper" / "b-large.bmp").string()) ==
              ReadFile((tree / "sub" / "deeper" / "ZuvizEzor" / "b-large.bmp").string()));
}

std::vector<nlohmann::json> ReportLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  // A line that is not valid JSON, an empty one included, makes parse throw and so fails the
  // calling test.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(RunScenarios, SkipExistingDoesOnlyTheMissingWork) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  for (int i = 0; i < 4; ++i) MakeImage(in, NumberedName(i), i + 1);
  // Sorts directly after f0.bmp, so it has index 1 in the list.
  MakeImage(in, "f0.dib", 9);  // a duplicate base name: f0-1
  ASSERT_EQ(RunConvert(dir, "-q " + Quote(in.string())).Status, 0);
  // The outcome of a whole run, five files with three thumbnails each, kept as the reference for
  // the resumed run.
  const auto full = Contents(in / "ZuvizEzor");
  ASSERT_EQ(full.size(), 15u);

  // As if a run had stopped early: f1 has only its small thumbnail, f0-1 none;
  // f2's source changed after its thumbnails were made.
  fs::remove(in / "ZuvizEzor" / "f1-medium.bmp");
  fs::remove(in / "ZuvizEzor" / "f1-large.bmp");
  for (const std::string& n : ThumbnailNames({"f0-1"})) fs::remove(in / "ZuvizEzor" / n);
  // Five seconds ahead makes the source newer than its thumbnails whatever the resolution of the
  // file system's clock. Its content is unchanged, so converting it again must give the same
  // bytes.
  fs::last_write_time(in / "f2.bmp", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  // Equal bytes would not show whether a skipped file had been written again; its modification
  // time does.
  const auto before = fs::last_write_time(in / "ZuvizEzor" / "f3-small.bmp");

  const std::string report = dir.File("report.jsonl");
  const RunResult r = RunConvert(dir, "--skip-existing -j 2 --report " + Quote(report) + " " + Quote(in.string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Converted are f0.dib with no thumbnails, f1 with one of three, and f2 with a newer source.
  // Skipped are f0.bmp and f3.bmp, which are complete.
  EXPECT_EQ(r.Out, "3 converted, 0 failed, 2 skipped\n");
  std::vector<std::string> statuses;
  for (const nlohmann::json& line : ReportLines(ReadText(report))) statuses.push_back(line["status"]);
  // List order: f0.bmp, f0.dib, f1.bmp, f2.bmp, f3.bmp.
  EXPECT_EQ(statuses, (std::vector<std::string>{"skipped", "converted", "converted", "converted", "skipped"}));
  // The duplicate must come back as f0-1 although f0.bmp itself is skipped: a skipped file still
  // holds its name.
  EXPECT_EQ(Contents(in / "ZuvizEzor"), full) << "the same files as one whole run";
  EXPECT_EQ(fs::last_write_time(in / "ZuvizEzor" / "f3-small.bmp"), before) << "left as it was";

  // Without the option everything is converted again.
  EXPECT_EQ(RunConvert(dir, "-j 2 " + Quote(in.string())).Out, "5 converted, 0 failed\n");
}

TEST(RunScenarios, ShardsTogetherWriteWhatOneRunWrites) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  // Duplicate base names within folders and across the list, sub-folders,
  // and a broken file.
  int seed = 1;
  for (const char* name : {"a.bmp", "a.dib", "b.bmp", "c.bmp", "c.dib", "d.bmp", "e.bmp", "sub/a.bmp", "sub/a.dib",
                           "sub/f.bmp", "sub/deep/g.bmp", "sub/deep/g.dib", "h.bmp"})
    MakeImage(in, name, seed++);
  // Too short to be a bitmap, so one file of the recursive run fails.
  WriteFile((in / "broken.bmp").string(), {'B', 'M', 7});
  const std::string list = dir.File("list.txt");
  WriteFile(list, [&] {
    const std::string text =
        (in / "h.bmp").string() + "\n" + (in / "sub" / "a.bmp").string() + "\n" + (in / "a.bmp").string() + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());

  // Both ways of choosing files are tried: walking the folder, where names depend on each folder's
  // own order, and a list, where sub/a.bmp takes the name a before the other a.bmp comes up.
  for (const std::string& what : {std::string("-r ") + Quote(in.string()), "--files-from " + Quote(list)}) {
    const fs::path one = dir.Path() / "one", three = dir.Path() / "three";
    fs::remove_all(one);
    fs::remove_all(three);
    const RunResult whole = RunConvert(dir, "-j 2 -o " + Quote(one.string()) + " " + what);
    // The recursive run ends with 1 because of the broken file, the list run has no such file, so
    // either status is accepted.
    EXPECT_LE(whole.Status, 1);
    // Three shards at once into one folder.
    const RunResult shards = RunShell(dir, "for k in 0 1 2; do " + kConvertBin + " -q -j 1 --shard $k/3 -o " +
                                               Quote(three.string()) + " " + what + " & done; wait");
    // A plain wait returns 0 whatever the background jobs returned, and the shard that gets the
    // broken file is expected to fail. What the shards did is judged by the trees below.
    EXPECT_EQ(shards.Status, 0);
    const auto a = Tree(one), b = Tree(three);
    // The list's three files make nine thumbnails, the fewest either choice gives. Without this
    // bound two empty trees would count as equal.
    EXPECT_GE(a.size(), 9u) << what;
    EXPECT_EQ(NameSet(a), NameSet(b)) << what;
    // Equality here means a shard knows about names taken by files of other shards: a duplicate
    // gets the same index as in one whole run.
    EXPECT_TRUE(a == b) << what << ": byte for byte";
  }

  // Each shard reports and counts only its own files; together they add up.
  int converted = 0, failed = 0;
  // A multiset keeps repeats, so a file handled by two shards raises its size above that of the
  // plain set made from it.
  std::multiset<std::string> sources;
  for (int k = 0; k < 3; ++k) {
    const RunResult r = RunConvert(
        dir, "--shard " + std::to_string(k) + "/3 --report - -o " + Quote(dir.File("s")) + " -r " + Quote(in.string()));
    for (const nlohmann::json& line : ReportLines(r.Out)) {
      sources.insert(line["source"].get<std::string>());
      converted += line["status"] == "converted";
      failed += line["status"] == "failed";
    }
  }
  // Thirteen images and the broken file; together with the next check, none is lost and none is
  // done twice.
  EXPECT_EQ(sources.size(), 14u);
  EXPECT_EQ(std::set<std::string>(sources.begin(), sources.end()).size(), 14u) << "each file in one shard";
  EXPECT_EQ(converted, 13);
  EXPECT_EQ(failed, 1);

  // Shards count from 0, so 3/3 is out of range just as -1/2 is; these and the malformed forms are
  // usage errors.
  for (const char* bad : {"3/3", "1", "a/2", "0/0", "-1/2", "1/2/3"})
    EXPECT_EQ(RunConvert(dir, std::string("--shard ") + bad + " " + Quote(in.string())).Status, 2) << bad;
}

TEST(RunScenarios, ReportHasOneLinePerFileInListOrder) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  MakeImage(in, "a.bmp", 1);
  MakeImage(in, "a.dib", 2);
  WriteFile((in / "bad.bmp").string(), {'B', 'M'});
  // A folder with an image's extension, met without recursion, is reported as skipped and not as
  // failed.
  fs::create_directory(in / "dir.png");
  // The quote and the backslash must be escaped in the JSON and come back unchanged when it is
  // parsed.
  MakeImage(in, "quote\"and\\back.bmp", 3);

  const RunResult r =
      RunConvert(dir, "--report - --size small -o " + Quote(dir.File("out")) + " " + Quote(in.string()));
  EXPECT_EQ(r.Status, 1);
  // Nothing but the report on standard output; the closing line goes to
  // standard error.
  EXPECT_NE(r.Err.find("3 converted, 1 failed, 1 skipped\n"), std::string::npos) << r.Err;
  const std::vector<nlohmann::json> lines = ReportLines(r.Out);
  ASSERT_EQ(lines.size(), 5u) << r.Out;
  const std::string out = dir.File("out");
  // What one report line must say. HasError is also true for the skipped folder, because the error
  // field carries the reason for skipping.
  struct Expected {
    std::string Source, Status;
    Names Outputs;
    bool HasError;
  } expected[] = {{"a.bmp", "converted", {out + "/a-small.bmp"}, false},
                  {"a.dib", "converted", {out + "/a-1-small.bmp"}, false},
                  {"bad.bmp", "failed", {}, true},
                  {"dir.png", "skipped", {}, true},
                  {"quote\"and\\back.bmp", "converted", {out + "/quote\"and\\back-small.bmp"}, false}};
  // The index ties each line to its place in name order, so lines written in the order the work
  // finished would fail here.
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& line = lines[i];
    EXPECT_EQ(line["source"], (in / expected[i].Source).string());
    EXPECT_EQ(line["status"], expected[i].Status);
    EXPECT_EQ(line["outputs"].get<Names>(), expected[i].Outputs);
    EXPECT_EQ(!line["error"].is_null(), expected[i].HasError) << line;
    EXPECT_TRUE(line["ms"].is_number_integer());
    EXPECT_TRUE(line["warnings"].is_array() && line["warnings"].empty()) << line;
    // Exactly the six fields checked here: source, status, outputs, error, ms and warnings. A name
    // that is not UTF-8 adds more, but there is none in this folder.
    EXPECT_EQ(line.size(), 6u);
  }
  EXPECT_EQ(lines[2]["error"], "Bitmap image is not valid");
  EXPECT_EQ(lines[3]["error"], "Is a directory");

  // Into a file; standard output keeps its closing line.
  const RunResult f = RunConvert(dir, "--report " + Quote(dir.File("r.jsonl")) + " -o " + Quote(dir.File("out2")) +
                                          " " + Quote((in / "a.bmp").string()));
  EXPECT_EQ(f.Out, "1 converted, 0 failed\n");
  EXPECT_EQ(ReportLines(ReadText(dir.File("r.jsonl"))).size(), 1u);
}

TEST(RunScenarios, ReportLinesOfAnyNameAreJsonAndGiveTheExactBytesBack) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  // The same text twice (in UTF-8, and in Latin-1, which is not UTF-8), and
  // a C1 control.
  const std::set<std::string> bases = {"caf\xc3\xa9", "caf\xe9", "\xc2\x9bx"};
  int seed = 1;
  for (const std::string& base : bases) MakeImage(in, base + ".bmp", seed++);

  const std::string out = dir.File("out");
  const RunResult r = RunConvert(dir, "--report - --size small -o " + Quote(out) + " " + Quote(in.string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The byte pair is the UTF-8 form of the control character U+009B, which a terminal may act on;
  // the report must write it as an escape.
  EXPECT_EQ(r.Out.find("\xc2\x9b"), std::string::npos) << "no C1 control raw";
  const std::vector<nlohmann::json> lines = ReportLines(r.Out);  // parsed as JSON, which is UTF-8
  ASSERT_EQ(lines.size(), 3u) << r.Out;
  std::set<std::string> sources;
  for (const nlohmann::json& line : lines) {
    // The fields with base64 bytes appear only where the name is not valid UTF-8, and then for the
    // source and the outputs alike.
    const bool latin1 = line.contains("source_bytes");
    EXPECT_EQ(line.contains("outputs_bytes"), latin1) << line;
    // The exact bytes come from the base64 field when there is one, otherwise from the text
    // itself.
    const std::string source = latin1 ? DecodeBase64(line["source_bytes"]) : line["source"].get<std::string>();
    const std::string output = latin1 ? DecodeBase64(line["outputs_bytes"][0]) : line["outputs"][0].get<std::string>();
    const std::string base = fs::path(source).stem().string();
    ASSERT_TRUE(bases.count(base)) << line;
    EXPECT_EQ(source, (in / (base + ".bmp")).string());
    EXPECT_EQ(output, out + "/" + base + "-small.bmp");
    EXPECT_TRUE(fs::exists(output)) << line;
    if (latin1) {
      // Byte E9 in Latin-1 is the letter that UTF-8 writes as C3 A9. Two of the three lines
      // therefore show the same source text, and only the bytes field tells those files apart.
      EXPECT_EQ(line["source"], (in / "caf\xc3\xa9.bmp").string()) << "the text reads the same";
    }
    sources.insert(source);
  }
  EXPECT_EQ(sources.size(), 3u);
}

TEST(RunScenarios, FilesFromAListDefineTheOrderAndTheIndexes) {
  TempDir dir;
  MakeImage(dir.Path(), "x/a.bmp", 1);
  MakeImage(dir.Path(), "y/a.bmp", 2);
  MakeImage(dir.Path(), "-dash.bmp", 3);
  const fs::path out = dir.Path() / "out";
  // y first: y's a is "a", x's is "a-1"; the names may hold any byte but NUL.
  const std::string nulList = (dir.Path() / "y/a.bmp").string() + '\0' + (dir.Path() / "x/a.bmp").string() + '\0';
  WriteFile(dir.File("list0"), std::vector<uint8_t>(nulList.begin(), nulList.end()));
  RunResult r = RunConvert(dir, "-q -0 --files-from " + Quote(dir.File("list0")) + " -o " + Quote(out.string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The order in the list decides who gets the plain name, not the alphabet: y/a.bmp is first and
  // so x/a.bmp, at index 1, becomes a-1.
  EXPECT_TRUE(ReadFile((out / "a-large.bmp").string()) == Alone(dir, dir.Path() / "y/a.bmp")["-large.bmp"]);
  EXPECT_TRUE(ReadFile((out / "a-1-large.bmp").string()) == Alone(dir, dir.Path() / "x/a.bmp")["-large.bmp"]);

  // From standard input, one a line.
  fs::remove_all(out);
  // The empty line between the two names must be passed over; taken as a name, it would change the
  // counts.
  r = RunShell(dir, "printf '%s\\n\\n%s\\n' " + Quote((dir.Path() / "x/a.bmp").string()) + " " +
                        Quote((dir.Path() / "y/a.bmp").string()) + " | " + kConvertBin + " --files-from - -o " +
                        Quote(out.string()));
  EXPECT_EQ(r.Out, "2 converted, 0 failed\n");
  // Now x/a.bmp comes first, so the plain name belongs to it.
  EXPECT_TRUE(ReadFile((out / "a-large.bmp").string()) == Alone(dir, dir.Path() / "x/a.bmp")["-large.bmp"]);

  // "--" ends the options: a file whose name starts with "-".
  fs::remove_all(out);
  r = RunIn(dir, dir.Path(), "-q -o " + Quote(out.string()) + " -- -dash.bmp");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(NameSet(Contents(out)), ThumbnailSet({"-dash"}));
  // Without the two dashes the same name is read as an unknown option, a usage error.
  EXPECT_EQ(RunIn(dir, dir.Path(), "-q -o " + Quote(out.string()) + " -dash.bmp").Status, 2);
}

TEST(RunScenarios, AnInterruptedRunLeavesNoPartialOrTemporaryFile) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  // Forty images of 900x700 give the run enough work to be stopped midway.
  for (int i = 0; i < 40; ++i) MakeBmp((in / NumberedName(100 + i)).string(), 900, 700, i);
  int interrupted = 0;
  for (const int signal : {SIGINT, SIGTERM}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      fs::remove_all(in / "ZuvizEzor");
      Child child({"-j", "2", in.string()}, dir.File("out.txt"), dir.File("err.txt"));
      ASSERT_GT(child.Pid(), 0);
      // Once it runs (its output folder is made with the first file), stop it
      // at a different moment each time.
      for (int wait = 0; wait < 2000 && !fs::exists(in / "ZuvizEzor"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Waits 0, 150 and 300 ms over the three attempts, so the signal lands at different stages
      // of the work.
      std::this_thread::sleep_for(std::chrono::milliseconds(150 * attempt));
      ::kill(child.Pid(), signal);
      const int status = child.Wait();
      const auto outBytes = ReadFile(dir.File("out.txt"));
      const std::string out(outBytes.begin(), outBytes.end());
      const auto files = Contents(in / "ZuvizEzor");
      if (status == 0) {  // it had already finished
        // A run that ended before the signal must be complete: 40 files with three thumbnails
        // each.
        EXPECT_EQ(files.size(), 120u);
        continue;
      }
      // The shell's convention for a program stopped by a signal: 130 for SIGINT, which is 2, and
      // 143 for SIGTERM, which is 15.
      EXPECT_EQ(status, 128 + signal);
      ++interrupted;
      // Whole sets of complete files only, and the closing line counts them.
      std::map<std::string, int> sets;
      for (const auto& [name, bytes] : files) {
        ASSERT_EQ(name.rfind(".bmp"), name.size() - 4) << name;
        const std::string base = name.substr(0, name.rfind('-'));
        ++sets[base];
        // The exact byte counts of complete thumbnails. All sources have the same dimensions, so
        // one number per size serves for every file, and a file cut off in writing would fall
        // short.
        const size_t expected = name.find("-small") != std::string::npos    ? 4410
                                : name.find("-medium") != std::string::npos ? 7742
                                                                            : 14814;
        EXPECT_EQ(bytes.size(), expected) << name;
      }
      // A base name with fewer than three files would mean the run stopped between the thumbnails
      // of one image.
      for (const auto& [base, count] : sets) EXPECT_EQ(count, 3) << base;
      EXPECT_EQ(out, std::to_string(sets.size()) + " converted, 0 failed\n");
      // Looks at the folder itself for anything left behind, such as a temporary file with a
      // leading dot or a sub-folder.
      for (const auto& e : fs::directory_iterator(in / "ZuvizEzor"))
        EXPECT_TRUE(e.is_regular_file() && e.path().filename().string()[0] != '.') << e.path();
    }
  }
  // If every attempt had finished before its signal, the checks above would have tested nothing.
  EXPECT_GE(interrupted, 1);
}

TEST(RunScenarios, ProtectedOutputsStayAndLinkedOutputsAreWrittenThrough) {
  TempDir dir;
  MakeImage(dir.Path(), "a.bmp", 1);
  MakeImage(dir.Path(), "b.bmp", 2);
  const fs::path out = dir.Path() / "out";
  fs::create_directory(out);
  // a-medium.bmp was protected by its owner; b-large.bmp is a link elsewhere.
  WriteFile((out / "a-medium.bmp").string(), {'k', 'e', 'e', 'p'});
  ::chmod((out / "a-medium.bmp").c_str(), 0444);
  fs::create_directory(dir.Path() / "elsewhere");
  // The target is relative to the link's own folder and does not exist yet, so writing through the
  // link has to create it.
  fs::create_symlink("../elsewhere/b.bmp", out / "b-large.bmp");

  const RunResult r = RunConvert(
      dir, "-j 2 -o " + Quote(out.string()) + " " + Quote(dir.File("a.bmp")) + " " + Quote(dir.File("b.bmp")));
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("Error Writing Image: " + (out / "a-medium.bmp").string() + ": Permission denied\n"),
            std::string::npos)
      << r.Err;
  // One thumbnail that cannot be written makes the whole of a.bmp a failed file, while b.bmp still
  // converts.
  EXPECT_EQ(r.Out, "1 converted, 1 failed\n");
  EXPECT_EQ(ReadFile((out / "a-medium.bmp").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // The mode must still be 0444: the file was neither replaced by a new one nor made writable.
  EXPECT_EQ(fs::status(out / "a-medium.bmp").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The link must remain a link, with the thumbnail's bytes in the file it points to. Renaming a
  // finished file over the link would break this.
  EXPECT_TRUE(fs::is_symlink(out / "b-large.bmp"));
  EXPECT_TRUE(ReadFile((dir.Path() / "elsewhere" / "b.bmp").string()) == Alone(dir, dir.File("b.bmp"))["-large.bmp"]);
}

TEST(RunScenarios, BackslashAndNonUtf8NamesAreFileNames) {
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  MakeImage(in, "x\\y.bmp", 1);
  MakeImage(in, "caf\xe9.bmp", 2);
  RunResult r = RunConvert(dir, "-q " + Quote(in.string()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  // On this platform a backslash is an ordinary character in a name, so the base is x\y, and the
  // single byte E9 passes through unchanged.
  EXPECT_EQ(NameSet(Contents(in / "ZuvizEzor")), ThumbnailSet({"caf\xe9", "x\\y"}));
  // One by one too.
  r = RunIn(dir, in, "-q " + Quote("x\\y.bmp"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(in / "x\\y-small.bmp"));
  // This file would appear if the backslash were taken for a folder separator and only the part
  // after it kept.
  EXPECT_FALSE(fs::exists(in / "y-small.bmp"));
}

TEST(RunScenarios, TransparentPixelsShowTheBackgroundColour) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  // 40x30: the left half transparent, the right half red.
  const std::string gif = dir.File("logo.gif");
  // The rectangle's corners are inclusive, so blue covers columns 0 to 19, exactly half of the 40,
  // before it is made transparent.
  ASSERT_EQ(RunCommand("/usr/bin/convert -size 40x30 xc:red -fill blue -draw 'rectangle 0,0 19,29' "
                       "-transparent blue " +
                       Quote(gif)),
            0);
  // The first row gives no option and so fixes the default background as white; the others cover a
  // colour name and two hexadecimal values.
  struct Case {
    const char* Background;
    const char* Hex;  // what ImageMagick reads at a transparent pixel
  } cases[] = {{"", "FFFFFF"},
               {"--background navy", "000080"},
               {"--background '#336699'", "336699"},
               {"--background '#00FF00'", "00FF00"}};
  for (const Case& c : cases) {
    const fs::path out = dir.Path() / "out";
    fs::remove_all(out);
    ASSERT_EQ(RunConvert(
                  dir, "-q --fit normal " + std::string(c.Background) + " -o " + Quote(out.string()) + " " + Quote(gif))
                  .Status,
              0);
    // --fit normal centres the 40x30 image in 135x101: its left half spans x 47..66.
    std::string hex, red;
    // The margins are (135 - 40) / 2 = 47 across and (101 - 30) / 2 = 35 down, so row 50 crosses
    // the image. Column 55 falls in the transparent half, and column 80 in the red half, which
    // spans 67 to 86.
    RunCommand("/usr/bin/convert " + Quote((out / "logo-large.bmp").string()) + " -format '%[hex:p{55,50}]' info:",
               &hex);
    RunCommand("/usr/bin/convert " + Quote((out / "logo-large.bmp").string()) + " -format '%[hex:p{80,50}]' info:",
               &red);
    EXPECT_EQ(hex, c.Hex) << c.Background;
    EXPECT_EQ(red, "FF0000") << c.Background;
    // --decode writes the picture the thumbnails are made from: the same
    // colour at the transparent pixels, every pixel opaque.
    const std::string pam = dir.File("logo.pam");
    ASSERT_EQ(RunConvert(dir, "--decode " + std::string(c.Background) + " " + Quote(gif) + " " + Quote(pam)).Status, 0);
    const std::vector<uint8_t> bytes = ReadFile(pam);
    // 67 is the length of the PAM header for a 40x30 picture, and 4 bytes a pixel follow. The
    // fixed size check also keeps the offsets below within the buffer.
    ASSERT_EQ(bytes.size(), 67u + 40 * 30 * 4);
    auto pixel = [&](int x, int y) {
      const uint8_t* p = bytes.data() + 67 + (y * 40 + x) * 4;
      char text[16];
      std::snprintf(text, sizeof text, "%02X%02X%02X %d", p[0], p[1], p[2], p[3]);
      return std::string(text);
    };
    // Row 15 is halfway down; column 8 lies in the transparent half and column 33 in the red one.
    // The trailing 255 is the alpha value, so the background has been blended in and not left to
    // the reader.
    EXPECT_EQ(pixel(8, 15), std::string(c.Hex) + " 255") << c.Background;
    EXPECT_EQ(pixel(33, 15), "FF0000 255") << c.Background;
  }
}

// A file cut short converts as far as it goes, and says so: one warning line
// per file on standard error, a warnings list in its report line, the count of
// files with warnings in the closing line; --strict counts it as failed and
// writes none of its thumbnails.
TEST(RunScenarios, PartialPicturesSaySo) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  const fs::path in = dir.Path() / "in";
  fs::create_directory(in);
  const std::string whole = dir.File("whole.jpg");
  ASSERT_EQ(RunCommand("/usr/bin/convert -size 240x160 gradient:red-blue -swirl 180 -quality 92 " + Quote(whole)), 0);
  const std::vector<uint8_t> bytes = ReadFile(whole);
  for (int percent : {10, 50, 90}) {
    // Keeps the leading part of the file, so 10 percent of a 20000-byte JPEG would be its first
    // 2000 bytes.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(bytes.size() * size_t(percent) / 100));
    WriteFile((in / ("cut" + std::to_string(percent) + ".jpg")).string(), cut);
  }
  MakeImage(in, "fine.bmp", 1);

  const RunResult r = RunConvert(dir, "--report - -o " + Quote(dir.File("out")) + " " + Quote(in.string()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The report takes standard output, so the closing line joins the warnings on standard error.
  // Comparing the text whole also fixes their order and rules out a second warning for a file.
  EXPECT_EQ(r.Err, "warning: " + (in / "cut10.jpg").string() + ": Premature end of JPEG file\n" +
                       "warning: " + (in / "cut50.jpg").string() + ": Premature end of JPEG file\n" +
                       "warning: " + (in / "cut90.jpg").string() + ": Premature end of JPEG file\n" +
                       "4 converted (3 with warnings), 0 failed\n");
  const std::vector<nlohmann::json> lines = ReportLines(r.Out);
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["status"], "converted");
    EXPECT_EQ(lines[i]["outputs"].size(), 3u);
    EXPECT_EQ(lines[i]["warnings"].get<Names>(), Names{"Premature end of JPEG file"});
  }
  EXPECT_TRUE(lines[3]["warnings"].empty());
  // Four files with three thumbnails each: the partial pictures get a full set.
  EXPECT_EQ(Contents(dir.Path() / "out").size(), 12u);

  const RunResult strict =
      RunConvert(dir, "--strict --report - -o " + Quote(dir.File("strict")) + " " + Quote(in.string()));
  EXPECT_EQ(strict.Status, 1);
  // Strict mode still prints the warning, even though the file is then counted as failed.
  EXPECT_NE(strict.Err.find("warning: " + (in / "cut50.jpg").string() + ": Premature end of JPEG file\n"),
            std::string::npos);
  EXPECT_NE(strict.Err.find("1 converted, 3 failed\n"), std::string::npos) << strict.Err;
  const std::vector<nlohmann::json> strictLines = ReportLines(strict.Out);
  ASSERT_EQ(strictLines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(strictLines[i]["status"], "failed");
    EXPECT_TRUE(strictLines[i]["outputs"].empty());
    // The text that was a warning before becomes the error of the failed file.
    EXPECT_EQ(strictLines[i]["error"], "Premature end of JPEG file");
  }
  // Only the whole image leaves thumbnails, so a warning must be known before any file of that
  // picture is kept.
  EXPECT_EQ(NameSet(Contents(dir.Path() / "strict")), ThumbnailSet({"fine"}));
}

}  // namespace
}  // namespace vorlo
