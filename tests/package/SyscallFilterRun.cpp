// syscall_filter_run [--errno N] [--mdwe] ALLOWED -- PROGRAM [ARG...]: runs PROGRAM (and everything it
// starts) under a seccomp filter that lets through only the system calls named in the file
// ALLOWED (one a line; names this machine does not know are passed over, as the service manager
// does) and the native architecture only. Any other call kills the process (SIGSYS), or with
// --errno fails with that error number: what SystemCallFilter=, SystemCallErrorNumber= and
// SystemCallArchitectures=native of a unit do (--mdwe: and MemoryDenyWriteExecute=yes, no
// memory both writable and executable, none made executable later), for machines where the service manager does not
// run the test. Status 125 when the filter cannot be set up.
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int fail(const char* what, int error) {
    std::fprintf(stderr, "syscall_filter_run: %s: %s\n", what, std::strerror(error));
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    uint32_t otherwise = SCMP_ACT_KILL_PROCESS;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--errno") == 0) {
        otherwise = SCMP_ACT_ERRNO(static_cast<uint16_t>(std::atoi(argv[arg + 1])));
        arg += 2;
    }
    bool mdwe = false;
    if (arg < argc && std::strcmp(argv[arg], "--mdwe") == 0) {
        mdwe = true;
        ++arg;
    }
    if (arg + 2 >= argc || std::strcmp(argv[arg + 1], "--") != 0) {
        std::fputs("usage: syscall_filter_run [--errno N] [--mdwe] ALLOWED -- PROGRAM [ARG...]\n", stderr);
        return 125;
    }
    std::ifstream names(argv[arg]);
    if (!names) return fail(argv[arg], errno);

    scmp_filter_ctx filter = seccomp_init(otherwise);   // native architecture only; sets no_new_privs
    if (!filter) return fail("seccomp_init", ENOMEM);
    // With --mdwe the calls that map or protect memory are allowed only without write and
    // execute together (mmap) and without execute (mprotect, pkey_mprotect, shmat).
    const int mmapNr = SCMP_SYS(mmap), mprotectNr = SCMP_SYS(mprotect), pkeyNr = SCMP_SYS(pkey_mprotect),
              shmatNr = SCMP_SYS(shmat);
    int allowed = 0;
    for (std::string name; std::getline(names, name);) {
        if (name.empty()) continue;
        const int nr = seccomp_syscall_resolve_name(name.c_str());
        if (nr == __NR_SCMP_ERROR) continue;
        int rc = 0;
        if (mdwe && nr == mmapNr) {
            const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
            for (scmp_datum_t prot : {scmp_datum_t{0}, scmp_datum_t{PROT_WRITE}, scmp_datum_t{PROT_EXEC}})
                if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, wx, prot));
        } else if (mdwe && (nr == mprotectNr || nr == pkeyNr)) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
        } else if (mdwe && nr == shmatNr) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, 0));
        } else {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, nr, 0);
        }
        if (rc < 0) return fail(name.c_str(), -rc);
        ++allowed;
    }
    if (allowed == 0) return fail("no system call allowed", EINVAL);
    if (int rc = seccomp_load(filter); rc < 0) return fail("seccomp_load", -rc);
    seccomp_release(filter);
    ::execvp(argv[arg + 2], argv + arg + 2);
    return fail(argv[arg + 2], errno);
}
