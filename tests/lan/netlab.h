// A small network lab for tests: child processes inside network namespaces the test creates,
// so that real sockets, broadcasts included, never reach a network outside them.
//
// A fresh namespace starts with only its own loopback interface; interfaces the test adds
// there (sinks that drop what they send, veth pairs between two such namespaces) vanish with
// the namespace when its last process ends. Nothing is created in the caller's namespace.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Exit code of a child that has no permission to create namespaces on this machine.
constexpr int LAB_SKIP = 77;

struct LabChild {
  pid_t pid = -1;
  int fd = -1;      // read end of the child's standard output and error
  std::string out;  // what the child printed so far
  bool eof = false;
};

// Forks a child that runs `body`; with `fresh_netns` it first enters new network and host-name
// namespaces (through a new user namespace when unprivileged), brings its loopback up and
// checks that it really left the parent's network namespace. The child's output is unbuffered.
// Its exit code: LAB_SKIP without permission or when `body` skipped the test (GTEST_SKIP, whose
// message is in its output), 1 when entering failed or `body` recorded a test failure, else 0.
// The child dies with its parent.
LabChild lab_spawn(const std::function<void()>& body, bool fresh_netns);
// Reads the child's output until it contains `text`; false on timeout or end of output.
bool lab_wait_for(LabChild& c, const char* text, int timeout_ms);
// Reads what is pending without waiting; true once the child's output has ended.
bool lab_ended(LabChild& c);
// Waits for the child to end and returns its exit code (128 + signal when killed); after
// `timeout_ms` the child is killed and -1 returned.
int lab_finish(LabChild& c, int timeout_ms);

// A one-shot signal between processes, created before the fork.
struct LabSignal {
  int fd[2] = {-1, -1};
  LabSignal();
  ~LabSignal();
  void raise();
  bool raised(int timeout_ms);  // does not consume the signal
};

// Runs a shell command in the current namespace; prints it and returns false when it fails.
bool lab_sh(const std::string& cmd);
// Adds an interface that drops everything sent through it (a dummy, else an ifb) and sets it up.
bool lab_sink(const std::string& name);
// True when a UDP socket of this namespace is bound to `port`.
bool lab_udp_bound(int port);

// From now on every connect() of this process and of the programs it starts fails with EPERM,
// as it does under a local firewall's rule; false, said, where that cannot be had.
bool lab_forbid_connections();

// Files of the test's own over system paths (/etc/resolv.conf, /etc/hosts), for this process
// and the programs it starts: enters a new mount namespace and binds each text over its path
// there. Writing to the path afterwards changes the bound file only. For a body that runs in
// fresh namespaces (the namespace's user may mount there); false, said, on failure.
bool lab_own_files(const std::vector<std::pair<std::string, std::string>>& files);

// What a name server of the lab says to a question: a reply code, or nothing at all.
constexpr int LAB_SILENT = -1;
constexpr int LAB_NO_RECORDS = 0;      // NOERROR without records: the name is there, with none of that type
constexpr int LAB_SERVER_FAILURE = 2;  // SERVFAIL
constexpr int LAB_NO_SUCH_NAME = 3;    // NXDOMAIN
constexpr int LAB_REFUSED = 5;

// The answer to one kind of question: a reply code, or nothing; with LAB_NO_RECORDS and an
// IPv6 address, a question for IPv6 addresses is answered with that address as its one
// record. Sent `delay_ms` after the question came.
struct LabAnswer {
  LabAnswer(int code) : code(code) {}  // NOLINT: a reply code alone is an answer
  LabAnswer(const char* ipv6, int delay_ms) : code(LAB_NO_RECORDS), ipv6(ipv6), delay_ms(delay_ms) {}
  int code;
  std::string ipv6;
  int delay_ms = 0;
};

// A name server on port 53 of a loopback address of the namespace that answers every
// question as it is told, or swallows it, as one that is down behind a network that drops
// what it is sent: `ipv4` for questions for IPv4 addresses, `ipv6` for all others (as some
// home routers drop IPv6 ones). Runs on a thread of its own until destroyed.
class LabNameServer {
 public:
  // "No such name" to every question, or none answered.
  explicit LabNameServer(bool answers)
      : LabNameServer(answers ? LAB_NO_SUCH_NAME : LAB_SILENT, answers ? LAB_NO_SUCH_NAME : LAB_SILENT) {}
  LabNameServer(const LabAnswer& ipv4, const LabAnswer& ipv6, const char* ip = "127.0.0.1");
  ~LabNameServer();
  LabNameServer(const LabNameServer&) = delete;
  LabNameServer& operator=(const LabNameServer&) = delete;
  bool ok() const { return sock_ >= 0; }
  // Waits until a question has come (any, or one for IPv6 addresses) since the last call, at
  // most timeout_ms.
  bool queried(int timeout_ms);
  bool queried_ipv6(int timeout_ms);

 private:
  int sock_ = -1;
  LabSignal stop_, query_, ipv6_query_;
  std::thread thread_;
};

// Runs `body` in a fresh namespace and fails the test on its failure; skips the test when the
// machine refuses namespaces for lack of permission, or when `body` skips it. A body still running after 300 s is
// killed (its programs may start slowly on a loaded machine).
#define RUN_IN_NETNS(...)                                                           \
  do {                                                                              \
    LabChild lab_c_ = lab_spawn(std::function<void()>(__VA_ARGS__), true);          \
    int lab_rc_ = lab_finish(lab_c_, 300000);                                       \
    if (lab_rc_ == LAB_SKIP) GTEST_SKIP() << lab_c_.out;                            \
    ASSERT_EQ(lab_rc_, 0) << "namespace child output:\n" << lab_c_.out;            \
  } while (0)
