// The print capture: the loopback printer and the decoder tests and people read tickets with.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stb/stb_image.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "../src/test_support.hpp"
#include "thermal_printer/capture.hpp"
#include "thermal_printer/escpos_decode.hpp"

using namespace thermal_printer::capture;
using tp_test::hx;

namespace {
// Sends the bytes in pieces of at most chunk, which must be above zero or the loop would not
// advance. Closing the socket is what marks the end of the job for the printer. MSG_NOSIGNAL makes
// a closed peer show up as a failed send rather than a signal that kills the test.
void send_job(std::uint16_t port, const Bytes& bytes, std::size_t chunk) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  for (std::size_t i = 0; i < bytes.size(); i += chunk)
    ASSERT_GT(::send(fd, bytes.data() + i, std::min(chunk, bytes.size() - i), MSG_NOSIGNAL), 0);
  ::close(fd);
}
}  // namespace

TEST(CapturePrinter, RecordsEachConnectionAsOneJob) {
  auto p = CapturePrinter::start();
  ASSERT_TRUE(p) << p.error();
  auto& printer = **p;
  EXPECT_EQ(printer.address(), "tcp://127.0.0.1:" + std::to_string(printer.port()));
  // 300000 bytes need at least five reads of the printer's 64 KiB buffer, while the other job
  // arrives in one-byte sends. Both run at once, so the bytes of two connections must not mix.
  Bytes big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::thread a([&] { send_job(printer.port(), big, 4096); });
  std::thread b([&] { send_job(printer.port(), hx("1B 40 'x' 0A"), 1); });
  a.join();
  b.join();
  // Joining the senders only proves that they closed their sockets; the printer's thread may still
  // be reading.
  ASSERT_TRUE(printer.wait_for_jobs(2, std::chrono::seconds(20)));
  auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // Jobs are stored in the order the connections end, which the two threads do not fix, so both
  // orders pass.
  EXPECT_TRUE((jobs[0] == big && jobs[1] == hx("1B 40 'x' 0A")) || (jobs[1] == big && jobs[0] == hx("1B 40 'x' 0A")));
}

TEST(Decoder, CommandsAsText) {
  Bytes b = hx("1B 40 1B 74 10 1B 61 01 1B 45 01 1D 21 11 'Caf' E9 '\"' 0A 1B 21 38 1D 42 01 1B 4D 01 1B 2D 01 "
               "1B 64 02 1B 4A 32 1B 70 00 32 32 1B 28 41 05 00 61 64 03 09 09 "
               "1D 68 3C 1D 77 02 1D 48 02 1D 6B 49 04 '{B12' 1D 6B 02 '123' 00 "
               "1D 28 6B 04 00 31 41 32 00 1D 28 6B 05 00 31 50 30 'ab' 1D 28 6B 03 00 36 51 30 "
               "1D 56 41 03 1D 56 00 1C 70 01 00 09 07");
  std::vector<std::string> want = {
      "ESC @", "ESC t 16", "ESC a 1", "ESC E 1", "GS ! 17", "TEXT \"Caf\\xE9\\\"\"", "LF", "ESC ! 56", "GS B 1", "ESC M 1",
      "ESC - 1", "ESC d 2", "ESC J 50", "ESC p 0 50 50", "ESC ( A 5 0 97 100 3 9 9", "GS h 60", "GS w 2", "GS H 2",
      "GS k 73 4 \"{B12\"", "GS k 2 \"123\"", "GS ( k 4 0 49 65 50 0", "GS ( k 5 0 49 80 48 \"ab\"", "GS ( k 3 0 54 81 48",
      "GS V 65 3", "GS V 0", "FS p 1 0", "HT", "CTRL 0x07"};
  auto commands = decode(b);
  EXPECT_EQ(command_texts(commands), want);
  // The parameter 17 is 0x11: each half-byte is 1, and the size is that value plus one.
  EXPECT_EQ(commands[4].note, "size: width x2, height x2");
  // The parameters after the function byte and 100 are 3, 9 and 9, and the times count in units of
  // 100 ms.
  EXPECT_EQ(commands[14].note, "beep 3 times, 900 ms on, 900 ms off");
  EXPECT_EQ(commands[22].note, "DataMatrix: print");
  EXPECT_EQ(commands[23].note, "feed 3 and full cut");
  // Every byte belongs to exactly one command.
  std::size_t total = 0;
  for (const auto& c : commands) total += c.raw.size();
  EXPECT_EQ(total, b.size());
  EXPECT_NE(listing(commands).find("ESC a 1"), std::string::npos);
}

TEST(Decoder, TruncatedCommandsAreShownNotSkipped) {
  // The last three inputs announce more data than follows: 2 x 5 = 10 raster bytes with one
  // present, 16 bytes with one present, and 9 with two present. The leftover bytes must stay
  // inside the single truncated command.
  for (const auto& [bytes, text] : std::vector<std::pair<Bytes, std::string>>{
           {hx("1B"), "TRUNCATED ESC"},
           {hx("1B 61"), "TRUNCATED ESC a"},
           {hx("1D 76 30 00 02 00 05 00 FF"), "TRUNCATED GS v 0"},
           {hx("1D 28 6B 10 00 31"), "TRUNCATED GS ( k"},
           {hx("1D 6B 49 09 'ab'"), "TRUNCATED GS k"}}) {
    auto c = decode(bytes);
    ASSERT_EQ(c.size(), 1u) << text;
    EXPECT_EQ(c[0].text, text);
  }
}

TEST(Decoder, RasterToPng) {
  // 16 x 3 dots: a diagonal.
  Bytes b = hx("1D 76 30 00 02 00 03 00 80 00 40 00 20 01");
  auto commands = decode(b);
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_TRUE(commands[0].raster);
  const Raster& r = *commands[0].raster;
  EXPECT_EQ(r.width_dots(), 16u);
  EXPECT_EQ(r.height, 3u);
  Bytes png = raster_png(r);
  int w = 0, h = 0, comp = 0;
  // The final 1 asks for one grey channel, so a pixel sits at y * 16 + x.
  stbi_uc* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 1);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 3);
  // A set bit is a black dot, 0 in the PNG, and the highest bit is the leftmost dot. The last row,
  // 20 01, sets dots 2 and 15, which explains the extra case beside the diagonal.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px[y * 16 + x], (x == y || (y == 2 && x == 15)) ? 0 : 255) << x << "," << y;
  stbi_image_free(px);
  // The whole-ticket picture is a PNG as wide as the paper.
  Bytes ticket = ticket_png(decode(hx("1B 61 01 'Total' 0A")), 384);
  ASSERT_GT(ticket.size(), 8u);
  int tw = 0, th = 0;
  // This reads the dimensions from the header without decoding the pixels.
  ASSERT_TRUE(stbi_info_from_memory(ticket.data(), static_cast<int>(ticket.size()), &tw, &th, &comp));
  EXPECT_EQ(tw, 384);
}
