// Helpers of the shell tests: private folders, files, texts, forged images, the test image.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/cartimage.h"
#include "src/game.h"
#include "tools/romkit/romkit.h"
#include "tools/testimage/testimage.h"

// Runs f(fd) in a forked child, fd being the write end of a pipe; the child exits 0 after f.
// What came through the pipe, and the child's wait status.
struct ChildResult {
  std::string out;
  int status = -1;
};
template <class F>
ChildResult runInChild(F f) {
  ChildResult r;
  int p[2];
  if (pipe(p) != 0) {
    r.out = "no pipe";
    return r;
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    f(p[1]);
    fflush(stdout);
    _exit(0);
  }
  close(p[1]);
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = read(p[0], buf, sizeof buf)) > 0;) r.out.append(buf, (size_t)n);
  close(p[0]);
  if (pid > 0) waitpid(pid, &r.status, 0);
  return r;
}

// A fresh folder under /tmp, with a trailing slash like the program folder.
inline std::string makeTempDir() {
  char tmpl[] = "/tmp/vxshell.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? std::string(d) + "/" : std::string();
}

inline void removeTree(const std::string& dir) {
  if (dir.size() > 5 && dir.rfind("/tmp/", 0) == 0) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline bool writeText(const std::string& path, const std::string& text) {
  return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline std::string readText(const std::string& path) {
  std::vector<uint8_t> b = readFile(path);
  return std::string(b.begin(), b.end());
}

// Whether text holds part, and how many times (overlapping ones too).
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits for the file at path, a minute at most.
inline void waitForFile(const std::string& path) {
  for (int i = 0; i < 6000 && !exists(path); i++) usleep(10000);
}

// In a forked child: a mount namespace of its own (as root, or in a user namespace where the
// system allows one) whose mounts reach no other. Null once in it, else what could not be had.
inline const char* enterMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mount namespace";
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? nullptr : "mounts not private";
}

// What descriptors 0-2 of a process (proc: "/proc/self" or "/proc/PID") lead to, as
// "0=PATH" each followed by sep ("closed" for one that is not open).
inline std::string standardStreams(const std::string& proc, char sep) {
  std::string out;
  for (int fd = 0; fd < 3; fd++) {
    char link[512] = "";
    ssize_t n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    out += std::to_string(fd) + "=" + (n > 0 ? std::string(link, n) : "closed") + sep;
  }
  return out;
}

// The names in a folder, sorted, hidden ones too (not "." and "..").
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The image behind a 512-byte copier header.
inline std::vector<uint8_t> withHeader(const std::vector<uint8_t>& img, uint8_t fill = 0) {
  std::vector<uint8_t> out(512 + img.size(), fill);
  std::copy(img.begin(), img.end(), out.begin() + 512);
  return out;
}

// A 4 MiB image with the build's CRC-32 (seed varies the content).
inline std::vector<uint8_t> forgedImage(uint32_t seed = 1) {
  std::vector<uint8_t> img(romSize);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : img) {
    x = x * 1664525u + 1013904223u;
    b = x >> 24;
  }
  romkit_forgeCrc32(img, img.size() - 4, romCrc32);
  return img;
}

// The test image with the build's CRC-32, built once.
inline const std::vector<uint8_t>& testImage() {
  static std::vector<uint8_t> img;
  if (img.empty()) testimage_buildDefault(img, romCrc32);
  return img;
}
