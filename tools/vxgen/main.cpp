// vxgen: checks and assembles the listings of transcribed game code, and generates the
// translated chunks, the bank tables, the image guard's data and the skeleton image.
//   vxgen [--out DIR] [--banks 00,80,...] [--namespace NS] [--seed N] [--report [--anchors DIR]]
//         [--insns FILE] [--quiet] FILES...
// It prints the listings' one-line summary (with --report the full report); --quiet prints no
// summary, for listings that are not the game's.
// --insns writes every instruction and every name the listings define, one per line, for
// tools that work on listing lines (tools/faultplant.py):
//   I FILE:LINE $BBXXXX LENGTH MODES FLAGS TEXT   (MODES: bit m, the modes it was assembled in)
//   S NAME $BBXXXX WIDTH FILE:LINE IMPLICIT       (IMPLICIT 1: defined by its first use)
// For measurements and tests only: --no-guard (chunks without the guard's byte test) and
// --wrong-entry $BBXXXX (that entry's translation gets one idle cycle too many).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "emit.h"
#include "listing.h"

static bool writeInsns(const vxgen::Program& p, const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  char b[64];
  for (const vxgen::Insn& in : p.insns) {
    snprintf(b, sizeof b, " $%06X %d %d %d ", in.adr, in.len, in.asmModes, in.flags);
    f << "I " << p.where(in.loc) << b << in.text << "\n";
  }
  for (const auto& [name, sym] : p.symbols) {
    snprintf(b, sizeof b, " $%06X %d ", sym.value, sym.width);
    f << "S " << name << b << p.where(sym.loc) << " " << sym.implicit << "\n";
  }
  return (bool)f;
}

int main(int argc, char** argv) {
  vxgen::EmitOptions o;
  for (int b : vxgen::releaseBanks()) o.banks.insert(b);
  bool fullReport = false, quiet = false;
  std::string root, anchors, insns;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "vxgen: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") o.outDir = value();
    else if (a == "--namespace") o.ns = value();
    else if (a == "--seed") o.seed = strtoull(value().c_str(), nullptr, 0);
    else if (a == "--report") fullReport = true;
    else if (a == "--quiet") quiet = true;
    else if (a == "--root") root = value();
    else if (a == "--anchors") anchors = value();
    else if (a == "--insns") insns = value();
    else if (a == "--no-guard") o.guard = false;
    else if (a == "--wrong-entry") {
      std::string v;
      for (char c : value())
        if (c != '$' && c != ':') v += c;
      o.wrongEntry = strtoll(v.c_str(), nullptr, 16);
    }
    else if (a == "--banks") {
      o.banks.clear();
      std::string v = value();
      for (size_t s = 0; s < v.size();) {
        size_t e = v.find(',', s);
        o.banks.insert((int)strtol(v.substr(s, e == std::string::npos ? std::string::npos : e - s).c_str(), nullptr, 16));
        if (e == std::string::npos) break;
        s = e + 1;
      }
    } else if (a.rfind("--", 0) == 0) {
      fprintf(stderr, "vxgen: unknown option %s\n", a.c_str());
      return 2;
    } else {
      files.push_back(a);
    }
  }
  vxgen::Program p;
  vxgen::readSources(p, files, root);
  if (p.errors.empty()) vxgen::assemble(p);
  for (auto& e : p.errors) fprintf(stderr, "%s\n", e.c_str());
  if (!p.errors.empty()) {
    fprintf(stderr, "vxgen: %zu error(s) in the listings\n", p.errors.size());
    return 1;
  }
  if (!insns.empty() && !writeInsns(p, insns)) {
    fprintf(stderr, "vxgen: cannot write %s\n", insns.c_str());
    return 1;
  }
  if (fullReport || !quiet) printf("%s", vxgen::report(p, fullReport, anchors).c_str());
  if (!o.outDir.empty() && !vxgen::emitAll(p, o)) return 1;
  return 0;
}
