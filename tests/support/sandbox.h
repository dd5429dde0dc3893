// What the system that a test runs vok on may lack: a seccomp filter that
// makes chosen calls fail as on a system without them, and the user that
// unprivileged runs take when the tests run as root. The calls are made in
// the child after fork, before it runs vok (run_vok.h).
//
//   Lack           what may be lacked, for RunOptions::lacks
//   sandbox_detail::LackingFilter, Lack, BecomeNobody
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

// What the system that vok runs on may lack, for RunOptions::lacks: files
// without a name (O_TMPFILE), as some file systems and older systems do,
// where opening one fails as unsupported; linking such a file by its
// descriptor (AT_EMPTY_PATH), which older systems refuse to a user who may
// not search every directory, and linking it through /proc, which is not
// there when /proc is not mounted; both fail as a missing file does.
//
// Two more make calls fail that vok needs only now and then: fchmod, as on
// a file system that cannot keep a file's permissions (EPERM), and reading
// a directory's entries (getdents64, EACCES), so that a run shows which
// names made it list a directory.
enum Lack : unsigned {
    kLacksUnnamedFiles = 1,
    kLacksLinkByDescriptor = 2,
    kLacksLinkThroughProc = 4,
    kFailsFchmod = 8,
    kFailsDirectoryReading = 16,
};

namespace sandbox_detail {

// The user and group that unprivileged runs take when the tests run as root.
constexpr uid_t kNobody = 65534;

// In a child after fork: when running as root, becomes user and group
// kNobody; false when that fails.
inline bool BecomeNobody() {
    if (geteuid() != 0) return true;
    const gid_t group = kNobody;
    return setgroups(1, &group) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // not known here: nothing can be lacked
#endif

// A seccomp filter that makes the calls of `lacks` fail: each rule is a
// call, the argument whose flag marks it, and the error it then gets.
// The arguments' low halves come first on these little-endian machines.
inline std::vector<sock_filter> LackingFilter(unsigned lacks) {
    // A rule of flag 0 makes every such call fail.
    struct Rule {
        unsigned lack;
        long call;
        unsigned arg;
        uint32_t flag;
        uint32_t error;
    } rules[] = {
        {kLacksUnnamedFiles, SYS_openat, 2, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP},
        {kLacksLinkByDescriptor, SYS_linkat, 4, AT_EMPTY_PATH, ENOENT},
        {kLacksLinkThroughProc, SYS_linkat, 4, AT_SYMLINK_FOLLOW, ENOENT},
        {kFailsFchmod, SYS_fchmod, 0, 0, EPERM},
        {kFailsDirectoryReading, SYS_getdents64, 0, 0, EACCES},
    };
    std::vector<sock_filter> f;
    if (lacks == 0) return f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const Rule &r : rules) {
        if (!(lacks & r.lack)) continue;
        // Five steps; a call or a flag that is not this rule's goes on to
        // the next rule.
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (r.flag == 0) {
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(r.call), 0, 1));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | r.error));
            continue;
        }
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(r.call), 0, 3));
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                             uint32_t(offsetof(seccomp_data, args) + 8 * r.arg)));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, r.flag, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | r.error));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// In the child after fork: puts the filter in place for the program it
// runs; true when there is none.
inline bool Lack(const std::vector<sock_filter> &filter) {
    if (filter.empty()) return true;
    sock_fprog program;
    program.len = static_cast<unsigned short>(filter.size());
    program.filter = const_cast<sock_filter *>(filter.data());
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace sandbox_detail
