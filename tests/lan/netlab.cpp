/*
 * Runs test bodies in forked children, each optionally in its own network namespace, and gives
 * those bodies tools to shape what they see: interfaces, replaced files, a connect() filter and a
 * DNS responder. lab_spawn returns a LabChild whose pipe carries the child's output; lab_wait_for,
 * lab_ended and lab_finish all pull from it through read_some, which gathers the text and closes
 * the pipe at its end. The exit code carries the verdict back, so setup helpers such as lab_sh and
 * lab_own_files print their reason and return false. LabSignal is a pipe that also stops and
 * observes the name server's thread. A spawned child should end in lab_finish, which reaps it.
 */
#include "tests/lan/netlab.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Separates a missing right from a refusal with another cause: enter_namespaces goes on to a user
// namespace after EPERM only when this is false. An unreadable status file counts as no
// capability.
bool has_cap_sys_admin() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (caps >> 21) & 1;  // CAP_SYS_ADMIN
  }
  return false;
}

bool write_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool netns_id(struct stat* st) { return stat("/proc/self/ns/net", st) == 0; }

// Returns 0 inside fresh namespaces, LAB_SKIP without permission, 1 on any other failure.
int enter_namespaces() {
  struct stat before, after;
  if (!netns_id(&before)) {
    std::printf("netlab: cannot read /proc/self/ns/net: %s\n", std::strerror(errno));
    return 1;
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
    int e = errno;
    if (e != EPERM || has_cap_sys_admin()) {
      std::printf("netlab: cannot create a network namespace: %s\n", std::strerror(e));
      return 1;
    }
    // Unprivileged: a new user namespace grants the rights over a new network namespace.
    uid_t uid = getuid();
    // Both ids are read before the unshare, because in a user namespace without a map they would
    // read as the overflow id.
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWUTS) != 0) {
      std::printf(
          "netlab: SKIPPED: no permission to create a network namespace (%s); run as root or allow "
          "unprivileged user namespaces to run this test\n",
          std::strerror(errno));
      return LAB_SKIP;
    }
    // An unprivileged process may write gid_map only after setgroups is denied, so that write
    // comes first. Each map is one entry, written in one piece: uid 1000 gives "0 1000 1", root
    // inside standing for the caller outside.
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      std::printf("netlab: cannot map ids in the user namespace: %s\n", std::strerror(errno));
      return 1;
    }
  }
  // Never run a body in the parent's namespace: its sockets would reach real networks.
  if (!netns_id(&after) || (after.st_ino == before.st_ino && after.st_dev == before.st_dev)) {
    std::printf("netlab: still in the parent's network namespace\n");
    return 1;
  }
  if (!lab_sh("ip link set lo up")) return 1;
  return 0;
}

// Makes one poll and at most one read, so callers loop. A timeout or an interrupting signal leaves
// c unchanged; end of output or a read error closes the pipe and sets eof, after which calls
// return at once.
void read_some(LabChild& c, int timeout_ms) {
  if (c.eof) return;
  pollfd p = {c.fd, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0 && errno == EINTR) return;
  if (r <= 0) return;
  char buf[4096];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    c.eof = true;
    close(c.fd);
    c.fd = -1;
    return;
  }
  c.out.append(buf, static_cast<size_t>(n));
}

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000ll + ts.tv_nsec / 1000000;
}

}  // namespace

LabChild lab_spawn(const std::function<void()>& body, bool fresh_netns) {
  std::fflush(stdout);
  std::fflush(stderr);
  LabChild c;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return c;
  }
  // With fresh namespaces the parent waits until the child is in them: a link the parent
  // then moves to the child's pid must not land in the parent's own namespace.
  int ready[2] = {-1, -1};
  if (fresh_netns && pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    close(p[0]);
    close(p[1]);
    return c;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The death signal works only from this call on; the getppid check catches a parent that ended
    // between the fork and here.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    int rc = fresh_netns ? enter_namespaces() : 0;
    if (fresh_netns) {
      // One byte tells the parent that the namespaces are ready. After a failure nothing is
      // written, and the closed end wakes it instead.
      if (rc == 0 && write(ready[1], "", 1) != 1) rc = 1;
      close(ready[0]);
      close(ready[1]);
    }
    if (rc == 0) {
      body();
      rc = ::testing::Test::HasFailure() ? 1 : ::testing::Test::IsSkipped() ? LAB_SKIP : 0;
    }
    std::fflush(stdout);
    _exit(rc);
  }
  // The parent's copy of the write end must go, or the read end would never report the end of the
  // output.
  close(p[1]);
  if (fresh_netns) {
    close(ready[1]);
    char b;
    while (pid > 0 && read(ready[0], &b, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);  // a child that could not enter them has ended: its code says why
  }
  if (pid < 0) {
    close(p[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return c;
  }
  c.pid = pid;
  c.fd = p[0];
  return c;
}

// Searches the text already gathered before reading more, so an earlier match counts again and a
// zero timeout can still succeed.
bool lab_wait_for(LabChild& c, const char* text, int timeout_ms) {
  long long end = now_ms() + timeout_ms;
  while (c.out.find(text) == std::string::npos) {
    long long left = end - now_ms();
    if (c.eof || left <= 0) return false;
    read_some(c, static_cast<int>(left));
  }
  return true;
}

bool lab_ended(LabChild& c) {
  while (!c.eof) {
    size_t before = c.out.size();
    read_some(c, 0);
    if (c.out.size() == before) break;
  }
  return c.eof;
}

int lab_finish(LabChild& c, int timeout_ms) {
  if (c.pid < 0) return -1;
  // Output is drained before the wait for the exit, since a child blocked on a full pipe could not
  // end.
  long long end = now_ms() + timeout_ms;
  while (!c.eof && now_ms() < end) read_some(c, static_cast<int>(end - now_ms()));
  int status = 0;
  for (;;) {
    // Reaping is tried before the deadline is checked, so a child that has ended by then still
    // reports its own code.
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (now_ms() >= end) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      c.out += "\n[netlab: child timed out and was killed]\n";
      c.pid = -1;
      return -1;
    }
    usleep(5000);
  }
  c.pid = -1;
  while (!c.eof) read_some(c, 100);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

LabSignal::LabSignal() {
  if (pipe2(fd, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
}

LabSignal::~LabSignal() {
  if (fd[0] >= 0) close(fd[0]);
  if (fd[1] >= 0) close(fd[1]);
}

void LabSignal::raise() {
  char b = 1;
  if (write(fd[1], &b, 1) != 1) std::printf("netlab: signal: %s\n", std::strerror(errno));
}

bool LabSignal::raised(int timeout_ms) {
  pollfd p = {fd[0], POLLIN, 0};
  int r;
  do r = poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool lab_sh(const std::string& cmd) {
  std::fflush(stdout);
  int rc = std::system(cmd.c_str());
  if (rc == 0) return true;
  std::printf("netlab: command failed (%d): %s\n", rc, cmd.c_str());
  return false;
}

bool lab_sink(const std::string& name) {
  // Kernels without the dummy driver still have ifb, which drops what it is given as well.
  if (std::system(("ip link add " + name + " type dummy 2>/dev/null").c_str()) != 0 &&
      !lab_sh("ip link add " + name + " type ifb"))
    return false;
  return lab_sh("ip link set " + name + " up");
}

bool lab_udp_bound(int port) {
  std::ifstream f("/proc/net/udp");
  std::string line;
  char want[8];
  // The table shows a port as four upper-case hexadecimal digits after the address, so 53 is
  // looked for as ":0035".
  std::snprintf(want, sizeof want, ":%04X", port);
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string slot, local;
    s >> slot >> local;
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
  }
  return false;
}

bool lab_forbid_connections() {
#if defined(__x86_64__)
  const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const unsigned arch = AUDIT_ARCH_AARCH64;
#else
  std::printf("netlab: no connection filter for this processor\n");
  return false;
#endif
  // System call numbers differ between architectures, so the architecture is compared first. Jump
  // offsets count instructions to skip: a match skips one, past the first ALLOW, to the load of
  // the call number. There connect falls through to the EPERM result, and any other call skips one
  // to the last ALLOW.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof *code), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::printf("netlab: cannot filter connections: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

bool lab_own_files(const std::vector<std::pair<std::string, std::string>>& files) {
  // A new mount namespace can still pass mount events to the old one; making the whole tree
  // private keeps the binds below from showing there.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("netlab: cannot enter a mount namespace of its own: %s\n", std::strerror(errno));
    return false;
  }
  for (const auto& [path, text] : files) {
    char own[] = "/tmp/netlab-file-XXXXXX";
    int fd = mkstemp(own);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    ok = ok && mount(own, path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    int e = errno;
    unlink(own);  // the bind holds the file
    if (!ok) {
      std::printf("netlab: cannot put a file of its own at %s: %s\n", path.c_str(), std::strerror(e));
      return false;
    }
  }
  return true;
}

namespace {

// The type of the one question in a query (after the 12-byte header, the name's labels and
// its closing zero), with the offset past its type and class in *end; 0 when the query is cut
// short.
int questionType(const unsigned char* q, size_t n, size_t* end) {
  // Each label is a length byte and that many characters. For "a.bc" the walk goes 12, 14, 17 and
  // stops on the zero at 17; the type is then at 18 and 19, the class at 20 and 21, and *end
  // becomes 22.
  size_t at = 12;
  while (at < n && q[at]) at += 1 + q[at];
  if (at + 5 > n) return 0;
  *end = at + 5;
  return q[at + 1] << 8 | q[at + 2];
}

// Waits for a raised signal and takes every byte raised so far.
bool takeSignal(LabSignal& s, int timeout_ms) {
  if (!s.raised(timeout_ms)) return false;
  char b[64];
  // The zero-timeout poll before each read matters: a read on the emptied pipe would block while
  // the write end is open.
  for (pollfd p = {s.fd[0], POLLIN, 0}; poll(&p, 1, 0) > 0 && read(s.fd[0], b, sizeof b) > 0;) {
  }
  return true;
}

}  // namespace

LabNameServer::LabNameServer(const LabAnswer& ipv4, const LabAnswer& ipv6, const char* ip) {
  sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  in6_addr record = {};
  if (sock_ < 0 || inet_pton(AF_INET, ip, &a.sin_addr) != 1 ||
      (!ipv6.ipv6.empty() && inet_pton(AF_INET6, ipv6.ipv6.c_str(), &record) != 1) ||
      bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::printf("netlab: cannot serve names on %s:53: %s\n", ip, std::strerror(errno));
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    return;
  }
  // The answers and the parsed address are captured by value, since the constructor's arguments
  // may be temporaries that are gone while the thread still runs.
  thread_ = std::thread([this, ipv4, ipv6, record] {
    using Clock = std::chrono::steady_clock;
    struct Later {
      Clock::time_point at;
      std::vector<unsigned char> reply;
      sockaddr_in to;
    };
    std::vector<Later> later;  // answers not yet due
    for (;;) {
      int wait = -1;
      for (const Later& l : later) {
        // Rounded up: a reply due in 0.4 ms would otherwise give a wait of 0 and spin the loop
        // until its time came.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(l.at - Clock::now()).count();
        if (wait < 0 || ms < wait) wait = ms < 0 ? 0 : static_cast<int>(ms);
      }
      pollfd p[2] = {{sock_, POLLIN, 0}, {stop_.fd[0], POLLIN, 0}};
      if (poll(p, 2, wait) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      for (auto l = later.begin(); l != later.end();) {
        if (l->at > Clock::now()) {
          ++l;
          continue;
        }
        sendto(sock_, l->reply.data(), l->reply.size(), 0, reinterpret_cast<sockaddr*>(&l->to), sizeof l->to);
        l = later.erase(l);
      }
      if (!p[0].revents) continue;
      unsigned char q[512];
      sockaddr_in from;
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      size_t end = 0;
      int type = questionType(q, static_cast<size_t>(n), &end);
      bool forIpv4 = type == 1;  // A
      // Raised before the silent case is left, so a test can see a question that gets no answer. A
      // type that could not be read is 0 and counts as not IPv4.
      query_.raise();
      if (!forIpv4) ipv6_query_.raise();
      const LabAnswer& answer = forIpv4 ? ipv4 : ipv6;
      if (answer.code == LAB_SILENT) continue;
      // The question comes back with the answer flags and the reply code, and the address
      // asked for as the one record when there is one.
      std::vector<unsigned char> reply(q, q + n);
      // The mask 0x79 keeps the operation code and the recursion-desired bit. A plain query with
      // 0x01 here gets 0x85, and the reply code 3 makes the next byte 0x83.
      reply[2] = static_cast<unsigned char>(0x80 | (q[2] & 0x79) | 0x04);  // response, authoritative, RD kept
      reply[3] = static_cast<unsigned char>(0x80 | answer.code);           // recursion available
      std::fill(reply.begin() + 6, reply.begin() + 12, 0);
      if (answer.code == LAB_NO_RECORDS && !answer.ipv6.empty() && type == 28) {  // AAAA
        // Cuts whatever followed the question, so that the record stands directly after it. Type
        // 28 was read from the query, so end is set.
        reply.resize(end);
        reply[7] = 1;
        // 0xC0, 12 points back to the name at offset 12; then come type 28, class 1, the four-byte
        // lifetime and the data length of 16.
        const unsigned char rr[] = {0xC0, 12, 0, 28, 0, 1, 0, 0, 0, 60, 0, 16};  // the question's name, 60 s
        reply.insert(reply.end(), rr, rr + sizeof rr);
        reply.insert(reply.end(), record.s6_addr, record.s6_addr + 16);
      }
      later.push_back({Clock::now() + std::chrono::milliseconds(answer.delay_ms), std::move(reply), from});
    }
  });
}

LabNameServer::~LabNameServer() {
  // The thread uses the socket, so it is stopped and joined before the close. Answers not yet due
  // are dropped.
  if (thread_.joinable()) {
    stop_.raise();
    thread_.join();
  }
  if (sock_ >= 0) close(sock_);
}

bool LabNameServer::queried(int timeout_ms) { return takeSignal(query_, timeout_ms); }

bool LabNameServer::queried_ipv6(int timeout_ms) { return takeSignal(ipv6_query_, timeout_ms); }
