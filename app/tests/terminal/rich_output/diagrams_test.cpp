// Diagram renders: keys, view-box sizes, the renderer's contract with stand-in programs
// (failures, a hang cut by the time-out, one render per source, the bounded queue, the
// private folder), and a real mermaid diagram drawn by the real renderer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <variant>

#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/rich_output/mermaid_block.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::rich_output {
namespace {

using kelmora_common::testing::TempHome;

// Sixteen hex digits padded with zeros, so every key gives a file name prefix of the same length.
// The buffer holds those 16 characters and the closing NUL, and the cast matches %llx whatever
// type std::uint64_t stands for.
std::string fmt_key(std::uint64_t key) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(key));
  return buf;
}

// An executable shell script at `path`.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  // The stream is a temporary, closed at the end of this statement. The script must not be open
  // for writing when it is started, or the system refuses it with "Text file busy".
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Polls state() until it answers something other than pending. The first poll already asks for the
// render, so a test need not ask beforehand, and the repeated asking also brings in a source that
// a full queue turned away.
DiagramRenderState settle(DiagramRenderer& renderer, const std::string& source,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto state = renderer.state(source);
    if (!std::holds_alternative<DiagramPending>(state)) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the limit the answer is pending, so the caller's check for ready or failed reports the
  // problem and the test does not hang.
  return DiagramPending{};
}

TEST(DiagramKeyTest, IsSipHash13WithZeroKeysOverTheSourceAndOneFfByte) {
  // Cross-checked with CPython's bytes hash (SipHash-1-3, PYTHONHASHSEED=0 zeroes the key).
  EXPECT_EQ(diagram_key(""), 0x30406ea523c53defULL);
  EXPECT_EQ(diagram_key("a"), 0x719b50b9a4f0e9f3ULL);
  EXPECT_EQ(diagram_key("graph TD; A-->B"), 0xb8630a981422638fULL);
  // Sources that differ in their last letter alone must not share a key.
  EXPECT_NE(diagram_key("graph TD; A-->B"), diagram_key("graph TD; A-->C"));
}

// The size is the third and fourth number of the view box; the origin does not enter into it. For
// "-4 4 360.5 414" the result is 360.5 by 414.
TEST(DiagramKeyTest, ViewBoxGivesTheSizeOnlyForFourNumbersAndAPositiveSize) {
  struct Case {
    const char* svg;
    std::optional<std::pair<float, float>> size;
  };
  const Case cases[] = {
      {R"(<svg viewBox="0 0 120 80">)", std::pair{120.0f, 80.0f}},
      {R"(<svg width="9" viewBox="  -4   4  360.5	414 ">)", std::pair{360.5f, 414.0f}},
      {"<svg viewBox=\"0\u20030\u3000120\u00a0 80\">", std::pair{120.0f, 80.0f}},
      {R"(<svg viewBox="0,0,120,80">)", std::nullopt},
      {R"(<svg viewBox="0 0 0 80">)", std::nullopt},
      {R"(<svg viewBox="0 0 120 -1">)", std::nullopt},
      {R"(<svg viewBox="0 0 120 80 5">)", std::nullopt},
      {R"(<svg viewbox="0 0 120 80">)", std::nullopt},
      {R"(<svg viewBox="0 0 120 80)", std::nullopt},
      {R"(<svg>)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(svg_view_box_size(c.svg), c.size) << c.svg;
}

// The message is what the program wrote to its error output, with blanks trimmed at both ends;
// "render failed" stands in when nothing is left after trimming. Exit status 0 is a failure too
// when no drawing came out.
TEST(DiagramRendererTest, FailuresCarryTheRenderersOwnReason) {
  TempHome home;
  struct Case {
    const char* name;
    const char* script;
    const char* message;
  };
  // The scripts drain their input before they end, so a write of the source does not meet a closed
  // pipe. In the ill-formed case each byte that cannot belong to a character becomes one U+FFFD:
  // \300\257 gives two and \355\240\200 three. The cut-off start \342\202 gives a single one, and
  // the complete \342\202\254 stays a euro sign.
  const Case cases[] = {
      {"error line", "cat >/dev/null; printf '\\n  Parse error on line 2  \\n\\n' >&2; exit 1",
       "Parse error on line 2"},
      {"silent failure", "cat >/dev/null; exit 3", "render failed"},
      {"unicode blanks",
       "cat >/dev/null; printf '\\342\\200\\203 bad arrow\\343\\200\\200\\n' >&2; exit 1",
       "bad arrow"},
      {"ill-formed UTF-8",
       "cat >/dev/null; printf 'bad \\300\\257 \\355\\240\\200 \\342\\202 \\342\\202\\254' >&2; "
       "exit 1",
       "bad \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD \u20ac"},
      {"only blanks", "cat >/dev/null; printf '\\302\\240\\n' >&2; exit 1", "render failed"},
      {"status 0, no output", "cat >/dev/null; echo 'nothing drawn' >&2; exit 0", "nothing drawn"},
  };
  // Each case gets a renderer of its own, since a failed source stays failed within one renderer
  // and all cases use the same source. The previous renderer is gone before the script is written
  // anew.
  for (const Case& c : cases) {
    DiagramRendererOptions options;
    options.program = write_script(home.root() / "renderer.sh", c.script);
    DiagramRenderer renderer(options);
    const auto state = settle(renderer, "graph TD; A-->B");
    ASSERT_TRUE(std::holds_alternative<DiagramFailed>(state)) << c.name;
    EXPECT_EQ(std::get<DiagramFailed>(state).message, c.message) << c.name;
  }
}

TEST(DiagramRendererTest, TheProgramIsFoundFromTheEnvironmentOrBesideTheProgram) {
  TempHome home;
  {
    // The variable stays set from before the renderer is made until its render has ended.
    setenv("KELMORA_MERMAID_BIN", (home.root() / "nowhere" / "renderer").c_str(), 1);
    DiagramRenderer renderer;
    const auto state = settle(renderer, "graph LR; x");
    // Unset before the assertions: a failed ASSERT leaves the test at once, and the variable would
    // then reach the renderer below and later tests.
    unsetenv("KELMORA_MERMAID_BIN");
    ASSERT_TRUE(std::holds_alternative<DiagramFailed>(state));
    EXPECT_EQ(std::get<DiagramFailed>(state).message, "diagram renderer not installed");
  }
  {
    // No renderer beside the test program.
    DiagramRenderer renderer;
    const auto state = settle(renderer, "graph LR; y");
    ASSERT_TRUE(std::holds_alternative<DiagramFailed>(state));
    EXPECT_EQ(std::get<DiagramFailed>(state).message, "diagram renderer not installed");
  }
  // A file the system cannot start: only the system's reason follows "start renderer: ".
  struct Unstartable {
    const char* name;
    std::filesystem::perms mode;
    const char* message;
  };
  // The first file lacks the execute permission. The second has it, but is neither a binary nor a
  // script with a "#!" line. Its message also requires a start without execvp's fallback, which
  // would hand such a file to /bin/sh.
  const Unstartable unstartable[] = {
      {"not-executable", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       "start renderer: Permission denied"},
      {"no-program", std::filesystem::perms::owner_all, "start renderer: Exec format error"},
  };
  for (const Unstartable& c : unstartable) {
    std::ofstream(home.root() / c.name) << "just text\n";
    // This replaces the whole mode, so what the umask gave the new file does not matter.
    std::filesystem::permissions(home.root() / c.name, c.mode);
    DiagramRendererOptions options;
    options.program = home.root() / c.name;
    DiagramRenderer renderer(options);
    const auto state = settle(renderer, std::string("graph LR; ") + c.name);
    ASSERT_TRUE(std::holds_alternative<DiagramFailed>(state)) << c.name;
    EXPECT_EQ(std::get<DiagramFailed>(state).message, c.message) << c.name;
  }
}

TEST(DiagramRendererTest, AHangingRendererIsStoppedByTheTimeOutAndTheSourceFails) {
  TempHome home;
  // Declared before the renderer, which holds a pointer to it, and so destroyed after it.
  std::atomic<std::uint32_t> in_flight{0};
  DiagramRendererOptions options;
  // The script sleeps far longer than settle's 20 seconds, so only the time-out of 300 ms can turn
  // this source into a failure in time.
  options.program = write_script(home.root() / "hang.sh", "cat >/dev/null; sleep 600");
  options.timeout = std::chrono::milliseconds(300);
  options.in_flight = &in_flight;
  DiagramRenderer renderer(options);
  EXPECT_TRUE(std::holds_alternative<DiagramPending>(renderer.state("graph TD; slow")));
  // The render is counted by the time state() returns, not when the program starts.
  EXPECT_EQ(in_flight.load(), 1u);
  const auto state = settle(renderer, "graph TD; slow");
  ASSERT_TRUE(std::holds_alternative<DiagramFailed>(state));
  EXPECT_EQ(std::get<DiagramFailed>(state).message, "renderer timed out after 0.3 s");
  // Read with no wait after the failure was seen, so the count has to drop before the failure
  // becomes visible.
  EXPECT_EQ(in_flight.load(), 0u);
  // A failed source stays failed: the renderer is not started again.
  EXPECT_EQ(renderer.state("graph TD; slow"), state);
}

// From now on this process gets no new thread: clone3 and thread clones fail with EAGAIN,
// as when the system is out of threads. Other processes are not touched.
bool refuse_new_threads() {
  // Jump distances count from the following instruction, so adding or removing one means
  // recounting them. On x86-64, clone3 jumps 4 ahead to the last line, the refusal. Plain clone
  // goes on to the test of its flags, which jumps 1 ahead to the refusal if CLONE_THREAD is set
  // and otherwise falls to the ALLOW before it. clone3 is refused whole because its flags lie in a
  // struct behind a pointer, which a filter cannot read.
  const sock_filter filter[] = {
      // Calls of another architecture pass.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // clone3 is refused; clone only with CLONE_THREAD (a child process still starts).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  // The kernel only reads the instructions, so casting away const changes nothing in them.
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)),
                           const_cast<sock_filter*>(filter)};
  // The order matters: an unprivileged process may install a filter only after it has given up
  // gaining new privileges. An installed filter cannot be removed, so the calling process has to
  // be one that ends with it.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs in a fresh process of its own (gtest starts the program again for it), which can
// then be kept from making threads.
TEST(DiagramRendererTest, ARefusedRenderThreadFailsTheSourceAndTheProgramGoesOn) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the thread filter is written for x86-64";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The renderer is made before threads are refused, so the refusal meets the thread that state()
  // starts. The child must exit with 0 and also have written the reason to its error output.
  EXPECT_EXIT(
      {
        const auto check = [](bool ok, int code) {
          // The child can report to the test only through its exit status, so each step has its
          // own code: 10 means the filter was not installed, 15 that a render was still counted at
          // the end.
          if (!ok) std::exit(code);
        };
        TempHome home;
        DiagramRendererOptions options;
        options.program =
            write_script(home.root() / "renderer.sh", "cat >/dev/null; printf '<svg/>'");
        DiagramRenderer renderer(options);
        check(refuse_new_threads(), 10);
        const DiagramRenderState first = renderer.state("graph TD; A");
        const auto* failed = std::get_if<DiagramFailed>(&first);
        check(failed != nullptr, 11);
        check(failed->message == "start render thread: Resource temporarily unavailable", 12);
        // The failure stays; another source is refused the same way, and nothing is left
        // waiting for a render.
        check(renderer.state("graph TD; A") == first, 13);
        check(std::holds_alternative<DiagramFailed>(renderer.state("graph TD; B")), 14);
        check(renderer.in_flight() == 0, 15);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      // A matcher, not a pattern: a library linked here has POSIX regex functions of its own.
      ::testing::HasSubstr("cannot start the renderer thread: Resource temporarily unavailable"));
}

TEST(DiagramRendererTest, EachSourceRendersOnceIntoAPrivateFolder) {
  TempHome home;
  // Every run of the script appends one line here, which makes the number of program starts
  // countable.
  const auto count = home.root() / "runs";
  DiagramRendererOptions options;
  options.program = write_script(
      home.root() / "svg.sh",
      "cat >/dev/null; echo run >>'" + count.string() +
          "'; printf '<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 120 80\"/>'");
  options.cache_parent = home.runtime();
  // Kept outside the block, so the folder can still be looked for once the renderer is destroyed.
  std::filesystem::path dir;
  {
    DiagramRenderer renderer(options);
    // The second request most likely arrives while the first is still pending and must join it.
    renderer.state("graph TD; A");
    renderer.state("graph TD; A");
    const auto a = settle(renderer, "graph TD; A");
    const auto b = settle(renderer, "graph TD; B");
    ASSERT_TRUE(std::holds_alternative<DiagramReady>(a));
    ASSERT_TRUE(std::holds_alternative<DiagramReady>(b));
    const auto& ready = std::get<DiagramReady>(a);
    EXPECT_EQ(ready.width, 120.0f);
    EXPECT_EQ(ready.height, 80.0f);
    EXPECT_NE(ready.path, std::get<DiagramReady>(b).path);
    EXPECT_EQ(settle(renderer, "graph TD; A"), a);

    std::ifstream runs(count);
    std::stringstream lines;
    lines << runs.rdbuf();
    // One line for A, however often it was asked for, and one for B.
    EXPECT_EQ(lines.str(), "run\nrun\n");

    // The folder is the user's alone, under a name made for this run; the file's name
    // starts with the key and goes on with random characters.
    dir = ready.path.parent_path();
    EXPECT_EQ(dir.parent_path(), home.runtime());
    EXPECT_TRUE(dir.filename().string().starts_with("kelmora-diagrams-"));
    // The X's are the pattern mkdtemp fills in; a name still holding them would be the same on
    // every run.
    EXPECT_NE(dir.filename().string(), "kelmora-diagrams-XXXXXX");
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(ready.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string name = ready.path.filename().string();
    EXPECT_TRUE(name.starts_with(fmt_key(diagram_key("graph TD; A")))) << name;
    // Sixteen digits and ".svg" make 20 characters; anything longer has room for the random part.
    EXPECT_GT(name.size(), std::string("0123456789abcdef.svg").size());
  }
  // Destroying the renderer removes its folder together with the drawings in it.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(DiagramRendererTest, TheQueueIsBoundedAndAFullQueueAsksAgainLater) {
  TempHome home;
  // No script finishes before this file exists, so no render can end while the test is still
  // filling the queue.
  const auto gate = home.root() / "gate";
  DiagramRendererOptions options;
  options.program =
      write_script(home.root() / "gated.sh", "cat >/dev/null; while [ ! -e '" + gate.string() +
                                                 "' ]; do sleep 0.02; done; printf '<svg/>'");
  options.max_queued = 2;
  DiagramRenderer renderer(options);
  // Whether "one" already left the queue for the renderer or not, the queue holds two.
  renderer.state("one");
  renderer.state("two");
  renderer.state("three");
  const std::uint32_t before = renderer.in_flight();
  renderer.state("four");  // no room: not taken
  EXPECT_EQ(renderer.in_flight(), before);
  std::ofstream(gate) << "";
  // A source that was turned away is asked for again by settle's polling and gets in once there is
  // room. The drawing has no view box, yet it counts as ready.
  for (const char* source : {"one", "two", "three", "four"}) {
    EXPECT_TRUE(std::holds_alternative<DiagramReady>(settle(renderer, source))) << source;
  }
  EXPECT_EQ(renderer.in_flight(), 0u);
}

TEST(DiagramBlockTest, ZoomStepsAndSizes) {
  float z = 1.0f;
  std::vector<int> up;
  for (int i = 0; i < 9; ++i) {
    z = apply_zoom(z, ZoomAction::In);
    up.push_back(static_cast<int>(std::lround(100 * z)));
  }
  // Each step multiplies by 1.2 and stops at 4: 1.728 shows as 173, and the eighth step would give
  // 4.30 but is held at 400.
  EXPECT_EQ(up, (std::vector<int>{120, 144, 173, 207, 249, 299, 358, 400, 400}));
  z = apply_zoom(z, ZoomAction::Reset);
  std::vector<int> down;
  for (int i = 0; i < 6; ++i) {
    z = apply_zoom(z, ZoomAction::Out);
    down.push_back(static_cast<int>(std::lround(100 * z)));
  }
  // Steps out divide by 1.2, starting from the 1.0 that Reset restored. The fifth gives 0.402,
  // which rounds to 40, and the sixth is held at 0.4.
  EXPECT_EQ(down, (std::vector<int>{83, 69, 58, 48, 40, 40}));

  struct Case {
    float w, h, available, zoom, width, height;
  };
  // Zoom applies to the size already fitted to the width: 1000x500 in 600 fits as 600x300, and 0.4
  // makes that 240x120. Zoom 4 does not go past the available 600. The limits act on each side
  // alone: 50x10 is raised to 80x40, and a height of 100000 is cut to 8000 while the width stays
  // 100. With just 50 available the result is 640 wide, not 50.
  const Case cases[] = {
      {1000, 500, 600, 1.0f, 600, 300},    {1000, 500, 600, 0.4f, 240, 120},
      {1000, 500, 600, 4.0f, 600, 300},    {50, 10, 600, 1.0f, 80, 40},
      {100, 100000, 600, 1.0f, 100, 8000}, {1000, 500, 50, 1.0f, 640, 320},
  };
  for (const Case& c : cases) {
    const DiagramSize size = diagram_display_size(c.w, c.h, c.available, c.zoom);
    EXPECT_FLOAT_EQ(size.width, c.width) << c.w << "x" << c.h << " @" << c.zoom;
    EXPECT_FLOAT_EQ(size.height, c.height) << c.w << "x" << c.h << " @" << c.zoom;
  }
  // The separator keeps pairs such as 17, 3 and 1, 73 apart.
  EXPECT_EQ(diagram_element_id(17, 3), "diagram:17:3");
}

// The real renderer program over mermaid in headless chromium.
TEST(MermaidEndToEndTest, ARealDiagramBecomesAnSvgWithItsSize) {
  const char* launcher = std::getenv("KELMORA_TEST_MERMAID");
  if (!launcher || !std::filesystem::exists(launcher)) GTEST_SKIP() << "no renderer launcher";
  if (!kelmora_common::find_program_on_path("chromium")) GTEST_SKIP() << "chromium not installed";
  TempHome home;
  DiagramRendererOptions options;
  options.program = launcher;
  DiagramRenderer renderer(options);
  const std::string source =
      "graph TD\n  A[Start] --> B{Ready to go?}\n  B -->|yes| C[Ship]\n  B -->|no| A";
  // The longer limit leaves time for a browser to start.
  const auto state = settle(renderer, source, std::chrono::seconds(120));
  ASSERT_TRUE(std::holds_alternative<DiagramReady>(state))
      << (std::holds_alternative<DiagramFailed>(state) ? std::get<DiagramFailed>(state).message
                                                       : "still pending");
  const auto& ready = std::get<DiagramReady>(state);
  EXPECT_GT(ready.width, 50.0f);
  EXPECT_GT(ready.height, 50.0f);
  std::ifstream in(ready.path);
  std::stringstream svg;
  svg << in.rdbuf();
  EXPECT_NE(svg.str().find("<svg"), std::string::npos);
  EXPECT_NE(svg.str().find("Ship"), std::string::npos);
  // Labels are SVG text, which any SVG renderer draws; each text element keeps the blanks
  // between its words' tspans, which librsvg would otherwise collapse.
  EXPECT_EQ(svg.str().find("foreignObject"), std::string::npos);
  EXPECT_NE(svg.str().find("> to"), std::string::npos) << svg.str();
  constexpr std::string_view kKept = "<text xml:space=\"preserve\"";
  std::size_t texts = 0;
  // Every str() call returns a new copy, but the stream no longer changes, so a position found in
  // one copy holds in the next.
  for (std::size_t at = svg.str().find("<text "); at != std::string::npos;
       at = svg.str().find("<text ", at + 1)) {
    ++texts;
    EXPECT_EQ(svg.str().compare(at, kKept.size(), kKept), 0) << at;
  }
  // Without any text element the loop above would check nothing and still pass.
  EXPECT_GT(texts, 0u);
  // Copies the drawing out for a look by eye, because the renderer's folder goes away with the
  // renderer.
  if (const char* keep = std::getenv("KELMORA_KEEP_DIAGRAM")) {
    std::filesystem::copy_file(ready.path, keep, std::filesystem::copy_options::overwrite_existing);
  }

  const auto broken = settle(renderer, "graph TD\n  A --> ((( B", std::chrono::seconds(120));
  ASSERT_TRUE(std::holds_alternative<DiagramFailed>(broken));
  // The wording is mermaid's own, so the test asks only that there is some.
  EXPECT_FALSE(std::get<DiagramFailed>(broken).message.empty());
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
