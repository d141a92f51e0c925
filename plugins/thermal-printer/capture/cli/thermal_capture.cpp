// thermal-capture: see what a thermal printer would get.
//
//   thermal-capture listen [--port N] [--bind IPV4] [--out DIR] [--jobs N] [--pictures]
//       a printer on 127.0.0.1 (or IPV4, inside a test's network namespace; prints its tcp://
//       address); each job goes to DIR as job-K.bin,
//       job-K.txt (the commands) and job-K.png (the ticket), plus job-K-raster-J.png per image;
//       with --pictures only job-K.png, and nothing for a connection that sent no bytes
//   thermal-capture decode FILE [--out DIR] [--paper DOTS]
//       the commands of a captured job on standard output; pictures into DIR when given
//   thermal-capture render JSON [--test] [--out DIR]
//       builds a print job document (or, with --test, a test-page request) and decodes it
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "shell/json.hpp"
#include "thermal_printer/builder.hpp"
#include "thermal_printer/capture.hpp"
#include "thermal_printer/escpos_decode.hpp"
#include "thermal_printer/reader.hpp"
#include "thermal_printer/test_page.hpp"

namespace fs = std::filesystem;
using namespace thermal_printer;
using namespace thermal_printer::capture;

namespace {

int usage() {
  std::cerr << "usage: thermal-capture listen [--port N] [--bind IPV4] [--out DIR] [--jobs N] [--pictures]\n"
               "       thermal-capture decode FILE [--out DIR] [--paper DOTS]\n"
               "       thermal-capture render JSON [--test] [--out DIR]\n";
  return 2;
}

bool save(const fs::path& dir, const std::string& stem, const capture::Bytes& bytes, std::uint32_t paper, bool print,
          bool pictures_only = false) {
  auto commands = decode(bytes);
  std::string text = listing(commands);
  if (print) std::cout << text << std::flush;
  if (dir.empty()) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (pictures_only) {
    if (write_file(dir / (stem + ".png"), ticket_png(commands, paper)).ok()) return true;
    std::cerr << "thermal-capture: could not write " << (dir / (stem + ".png")) << "\n";
    return false;
  }
  bool ok = write_file(dir / (stem + ".bin"), bytes).ok();
  ok &= write_file(dir / (stem + ".txt"), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).ok();
  ok &= write_file(dir / (stem + ".png"), ticket_png(commands, paper)).ok();
  int j = 0;
  for (const auto& r : rasters(commands)) ok &= write_file(dir / (stem + "-raster-" + std::to_string(++j) + ".png"), raster_png(r)).ok();
  if (!ok) std::cerr << "thermal-capture: could not write every file into " << dir << "\n";
  return ok;
}

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string mode = argv[1];
  std::string file, bind = "127.0.0.1";
  fs::path out;
  int port = 0, jobs = 0;
  std::uint32_t paper = 576;
  bool test = false, pictures = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--out") out = next();
    else if (a == "--port") port = std::atoi(next().c_str());
    else if (a == "--bind") bind = next();
    else if (a == "--jobs") jobs = std::atoi(next().c_str());
    else if (a == "--paper") paper = static_cast<std::uint32_t>(std::atoi(next().c_str()));
    else if (a == "--test") test = true;
    else if (a == "--pictures") pictures = true;
    else if (file.empty() && a[0] != '-') file = a;
    else return usage();
  }
  if (port < 0 || port > 65535 || paper == 0 || paper > 4096) return usage();

  if (mode == "decode" || mode == "render") {
    if (file.empty()) return usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "thermal-capture: cannot read " << file << "\n";
      return 1;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    capture::Bytes bytes;
    if (mode == "decode") {
      bytes.assign(content.begin(), content.end());
    } else {
      auto parsed = shell::parse_json(content);
      if (!parsed) {
        std::cerr << "thermal-capture: " << file << " is not JSON"
                  << (shell::is_too_deep(parsed) ? ": " + parsed.error() : std::string()) << "\n";
        return 1;
      }
      const shell::Json& doc = *parsed;
      shell::Result<thermal_printer::Bytes> built = shell::err("");
      if (test) {
        auto r = read_test_request(doc);
        if (!r) return std::cerr << "thermal-capture: " << r.error() << "\n", 1;
        built = build_test_document(*r);
        paper = static_cast<std::uint32_t>(paper_figures(r->printer_info.paper_size).dots_per_line);
      } else {
        auto r = read_print_job(doc);
        if (!r) return std::cerr << "thermal-capture: " << r.error() << "\n", 1;
        RenderState state = new_render_state();
        built = build_document(state, *r);
        paper = static_cast<std::uint32_t>(paper_figures(r->paper_size).dots_per_line);
      }
      if (!built) return std::cerr << "thermal-capture: " << built.error() << "\n", 1;
      bytes = *built;
    }
    return save(out, fs::path(file).stem().string(), bytes, paper, true) ? 0 : 1;
  }

  if (mode == "listen") {
    auto printer = CapturePrinter::start_on(bind, static_cast<std::uint16_t>(port));
    if (!printer) return std::cerr << "thermal-capture: " << printer.error() << "\n", 1;
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::cout << (*printer)->address() << std::endl;
    std::size_t seen = 0;
    while (!g_stop && (jobs == 0 || seen < static_cast<std::size_t>(jobs))) {
      if (!(*printer)->wait_for_jobs(seen + 1, std::chrono::milliseconds(200))) continue;
      auto all = (*printer)->jobs();
      for (; seen < all.size(); ++seen) {
        std::cout << "job " << seen + 1 << ": " << all[seen].size() << " bytes" << std::endl;
        // A probe (a scan, a check before a job) connects and sends nothing: no picture of it.
        if (pictures && all[seen].empty()) continue;
        save(out, "job-" + std::to_string(seen + 1), all[seen], paper, out.empty(), pictures);
      }
    }
    return 0;
  }
  return usage();
}
