/*
 * Confines a command with two kernel mechanisms: a Landlock ruleset for the paths it may reach and
 * a seccomp program for the system calls it may make. The probe asks the kernel for its Landlock
 * version, builds the seccomp program once and keeps it in a shared, constant object. Preparing a
 * command then creates a new ruleset from its grants and pairs it with a borrowed pointer to that
 * program. The Landlock version steers every step: which rights are handled, how much of the
 * attribute struct is passed, and whether seccomp must cover truncation. Nothing is applied here;
 * the pair is handed out for the child's start.
 */
#include "platform/command_sandbox.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/core.h>

namespace kelmora::platform {

namespace fs = std::filesystem;

namespace {

// The kernel's Landlock interface as its documentation gives it. The system's header stops
// at an older version, so the later fields and rights are declared here and used only when
// the running kernel reports the version that has them.
struct RulesetAttr {
  // Handled rights are denied unless a rule grants them; a right left out of this mask is not
  // restricted by the ruleset at all.
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // version 4
  std::uint64_t scoped = 0;              // version 6
};

// Packed to match the kernel's layout: 8 + 4 = 12 bytes, where natural alignment would pad it to
// 16.
struct [[gnu::packed]] PathBeneathAttr {
  std::uint64_t allowed_access = 0;
  std::int32_t parent_fd = -1;
};

constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

// The bit positions are the kernel's interface, so entries can't be reordered or renumbered.
enum FsAccess : std::uint64_t {
  kExecute = 1ull << 0,
  kWriteFile = 1ull << 1,
  kReadFile = 1ull << 2,
  kReadDir = 1ull << 3,
  kRemoveDir = 1ull << 4,
  kRemoveFile = 1ull << 5,
  kMakeChar = 1ull << 6,
  kMakeDir = 1ull << 7,
  kMakeReg = 1ull << 8,
  kMakeSock = 1ull << 9,
  kMakeFifo = 1ull << 10,
  kMakeBlock = 1ull << 11,
  kMakeSym = 1ull << 12,
  kRefer = 1ull << 13,     // version 2
  kTruncate = 1ull << 14,  // version 3
  kIoctlDev = 1ull << 15,  // version 5
};

constexpr std::uint64_t kNetBindTcp = 1ull << 0;               // version 4
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;            // version 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;              // version 6

// The rights that a rule on a file (not a folder) may hold.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

// Versions add rights, so the mask grows with the version. The base value sets bits 0 to 12,
// kExecute through kMakeSym; version 3 then adds bits 13 and 14 but not kIoctlDev. A right the
// running kernel doesn't know would make it refuse the ruleset.
std::uint64_t fs_rights(int abi) {
  std::uint64_t rights = (kMakeSym << 1) - 1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

// The size tells the kernel which fields are present, so an older one isn't handed fields it has
// never heard of: 8 bytes below version 4, 16 for versions 4 and 5, 24 from version 6.
std::size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handled_access_net);
}

// With the version flag, a null attribute and size 0, the call returns the version number instead
// of a ruleset descriptor. Failure becomes 0, and errno stays set for the caller to explain it.
int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

std::string why_no_landlock(int error) {
  switch (error) {
    case ENOSYS:
      return "the kernel has no Landlock";
    case EOPNOTSUPP:
      return "Landlock is turned off in this kernel";
    default:
      return fmt::format("Landlock cannot be used: {}", std::strerror(error));
  }
}

}  // namespace

// The seccomp program every confined command loads: sockets of any family, io_uring (which
// opens sockets past the filter) and changes to files' owners, modes, times and extended
// attributes are refused; on kernels whose Landlock cannot stop it, truncating by path too.
struct CommandSandbox::Filter {
  // The program below points into this vector's buffer, so the vector must not be resized or
  // replaced once the pointer has been taken.
  std::vector<sock_filter> code;
  sock_fprog program{};
};

namespace {

// Calls are allowed by default and the listed ones fail with their errno, so the command sees an
// ordinary error and isn't killed.
kelmora_common::Result<std::vector<sock_filter>> build_filter(int abi) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return kelmora_common::fail("build the seccomp filter", "seccomp_init failed");
  // Frees the context on every return below, the error paths included.
  struct Release {
    scmp_filter_ctx ctx;
    ~Release() { ::seccomp_release(ctx); }
  } release{ctx};
  // Each refused as a read-only file system or a closed network would answer.
  std::vector<std::pair<const char*, int>> refused = {{"socket", EACCES},
                                                      {"io_uring_setup", EPERM},
                                                      {"chmod", EPERM},
                                                      {"fchmod", EPERM},
                                                      {"fchmodat", EPERM},
                                                      {"fchmodat2", EPERM},
                                                      {"chown", EPERM},
                                                      {"fchown", EPERM},
                                                      {"lchown", EPERM},
                                                      {"fchownat", EPERM},
                                                      {"utime", EPERM},
                                                      {"utimes", EPERM},
                                                      {"futimesat", EPERM},
                                                      {"utimensat", EPERM},
                                                      {"setxattr", EPERM},
                                                      {"lsetxattr", EPERM},
                                                      {"fsetxattr", EPERM},
                                                      {"setxattrat", EPERM},
                                                      {"removexattr", EPERM},
                                                      {"lremovexattr", EPERM},
                                                      {"fremovexattr", EPERM},
                                                      {"removexattrat", EPERM},
                                                      {"open_by_handle_at", EPERM}};
  // Before version 3 Landlock has no truncate right, so a file outside the write grants could
  // otherwise be emptied by its path.
  if (abi < 3) refused.emplace_back("truncate", EACCES);
  for (const auto& [name, error] : refused) {
    const int nr = ::seccomp_syscall_resolve_name(name);
    // A call this libseccomp does not know yet: the kernel may still have it.
    if (nr == __NR_SCMP_ERROR) continue;
    // The final 0 is the number of argument conditions: the call is refused whatever its
    // arguments.
    if (::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), nr, 0) != 0) {
      return kelmora_common::fail("build the seccomp filter", std::string("refuse ") + name);
    }
  }
  // Calls newer than this libseccomp, by their x86-64 numbers.
#if defined(__x86_64__)
  for (const auto& [nr, error] :
       {std::pair{452, EPERM}, std::pair{463, EPERM}, std::pair{466, EPERM}}) {
    (void)::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), nr, 0);
  }
#endif
  // libseccomp writes the program to a file descriptor; a memory file takes it back.
  kelmora_common::UniqueFd memory(::memfd_create("kelmora-seccomp", MFD_CLOEXEC));
  if (!memory) return kelmora_common::fail_errno("build the seccomp filter", errno);
  // The export returns a negated errno instead of setting errno, hence -rc.
  if (const int rc = ::seccomp_export_bpf(ctx, memory.get()); rc != 0) {
    return kelmora_common::fail_errno("build the seccomp filter: export", -rc);
  }
  struct stat st {};
  // The file must hold a whole, nonzero number of instructions; at 8 bytes each, 240 bytes make
  // 30, while 244 are rejected.
  if (::fstat(memory.get(), &st) != 0 || st.st_size <= 0 ||
      st.st_size % static_cast<off_t>(sizeof(sock_filter)) != 0) {
    return kelmora_common::fail("build the seccomp filter", "the exported program is malformed");
  }
  std::vector<sock_filter> code(static_cast<std::size_t>(st.st_size) / sizeof(sock_filter));
  // Reads from offset 0 explicitly, because the export has left the file position at the end.
  if (::pread(memory.get(), code.data(), static_cast<std::size_t>(st.st_size), 0) != st.st_size) {
    return kelmora_common::fail_errno("build the seccomp filter: read back", errno);
  }
  return code;
}

}  // namespace

CommandSandbox::CommandSandbox(int abi, std::string description)
    : abi_(abi), description_(std::move(description)) {}

// Defined here because Filter is complete only in this file, and destroying the unique_ptr needs
// the complete type.
CommandSandbox::~CommandSandbox() = default;

// Version 0 is what makes available() false. The filter stays null, which is harmless because
// prepare() returns before using it. Plain new is used since make_shared can't reach the private
// constructor.
std::shared_ptr<const CommandSandbox> CommandSandbox::unavailable(std::string why) {
  return std::shared_ptr<const CommandSandbox>(
      new CommandSandbox(0, "commands are not confined (" + why +
                                "): every command the agent would run unasked asks first"));
}

std::shared_ptr<const CommandSandbox> CommandSandbox::probe() {
  const int abi = landlock_abi();
  // errno still belongs to the version query; a call placed between the two could overwrite the
  // reason.
  if (abi <= 0) return unavailable(why_no_landlock(errno));
  auto filter = build_filter(abi);
  if (!filter) return unavailable(filter.error().message());
  std::string network = abi >= 4 ? "TCP bind and connect refused by Landlock, " : "";
  std::string scopes = abi >= 6 ? ", signals and abstract sockets kept inside the command" : "";
  auto sandbox = std::shared_ptr<CommandSandbox>(new CommandSandbox(
      abi, fmt::format("commands the agent runs unasked are confined: Landlock ABI {} (reads of "
                       "the project and the system, writes to a scratch folder only{}), {}every "
                       "socket refused by seccomp",
                       abi, scopes, network)));
  sandbox->filter_ = std::make_unique<Filter>();
  // The code is moved in before its length and address are taken. Filter lives on the heap and the
  // sandbox is handed out as const, so the address holds for the sandbox's lifetime.
  sandbox->filter_->code = std::move(*filter);
  sandbox->filter_->program.len = static_cast<unsigned short>(sandbox->filter_->code.size());
  sandbox->filter_->program.filter = sandbox->filter_->code.data();
  return sandbox;
}

kelmora_common::Result<SandboxRules> CommandSandbox::prepare(const SandboxGrants& grants) const {
  const std::string step = "prepare the command's sandbox";
  if (!available()) return kelmora_common::fail(step, description_);
  const std::uint64_t handled = fs_rights(abi_);
  RulesetAttr attr;
  attr.handled_access_fs = handled;
  // No rule for a port is ever added, so handling these two rights refuses every TCP bind and
  // connect.
  if (abi_ >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi_ >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  // Owns the ruleset descriptor from here on, so an early error return closes it.
  SandboxRules rules;
  rules.ruleset_.reset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi_), 0)));
  if (!rules.ruleset_) return kelmora_common::fail_errno(step + ": create the ruleset", errno);
  auto grant = [&](const fs::path& path, std::uint64_t rights) -> kelmora_common::Result<void> {
    // O_PATH gives a handle that identifies the file without opening it for reading or writing,
    // which is all a rule needs.
    kelmora_common::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
      // What is not there cannot be reached either.
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
      return kelmora_common::fail_errno(step + ": open " + path.native(), errno);
    }
    struct stat st {};
    // Looks at the opened descriptor, not the path again, so the type checked is that of the very
    // file the rule will name.
    if (::fstat(fd.get(), &st) != 0) {
      return kelmora_common::fail_errno(step + ": look at " + path.native(), errno);
    }
    PathBeneathAttr beneath;
    // The kernel refuses folder rights on a file and rights the ruleset doesn't handle, so both
    // are masked off. For example, a write grant on /dev/null at version 3 shrinks to kWriteFile,
    // kReadFile and kTruncate.
    beneath.allowed_access = (S_ISDIR(st.st_mode) ? rights : rights & kFileRights) & handled;
    beneath.parent_fd = fd.get();
    if (::syscall(SYS_landlock_add_rule, rules.ruleset_.get(), kRulePathBeneath, &beneath, 0) !=
        0) {
      return kelmora_common::fail_errno(step + ": grant " + path.native(), errno);
    }
    return {};
  };
  const std::uint64_t read = kReadFile | kReadDir;
  for (const auto& path : grants.read) {
    if (auto done = grant(path, read); !done) return std::unexpected(done.error());
  }
  for (const auto& path : grants.run) {
    if (auto done = grant(path, read | kExecute); !done) return std::unexpected(done.error());
  }
  for (const auto& path : grants.write) {
    // Everything handled except execution, so a write grant alone doesn't let the command run a
    // program it has just written. Rights from several rules add up, so a path also under a run
    // grant can still be executed.
    if (auto done = grant(path, handled & ~kExecute); !done) return std::unexpected(done.error());
  }
  // Borrowed from this sandbox, which must therefore outlive the rules and the child's start.
  rules.filter_ = &filter_->program;
  return rules;
}

SandboxRules::SandboxRules(SandboxRules&&) noexcept = default;
SandboxRules& SandboxRules::operator=(SandboxRules&&) noexcept = default;
SandboxRules::~SandboxRules() = default;

// Hands out a bare descriptor number and pointer without passing ownership; both go stale once
// these rules or the sandbox are destroyed.
kelmora_common::ChildConfinement SandboxRules::confinement() const {
  return {ruleset_.get(), filter_};
}

}  // namespace kelmora::platform
