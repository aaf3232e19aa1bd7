// The zelto command's options.
#include "host/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelto::host {
namespace {

std::variant<Options, OptionError> Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "zelto");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, Defaults) {
  auto parsed = Parse({});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.board, ".");
  EXPECT_EQ(o.level, 65535);
  EXPECT_EQ(o.charset, Charset::kAuto);
  EXPECT_EQ(o.time_scale, 1.0);
}

TEST(Options, Values) {
  auto parsed = Parse({"--board", "/srv/bbs", "--level=10", "--cp437", "--time-scale", "0.5"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options& o = std::get<Options>(parsed);
  EXPECT_EQ(o.board, "/srv/bbs");
  EXPECT_EQ(o.level, 10);
  EXPECT_EQ(o.charset, Charset::kCp437);
  EXPECT_EQ(o.time_scale, 0.5);
  EXPECT_EQ(std::get<Options>(Parse({"--level", "0"})).level, 0);
  EXPECT_EQ(std::get<Options>(Parse({"--level", "65535"})).level, 65535);
  EXPECT_EQ(std::get<Options>(Parse({"--time-scale", "0"})).time_scale, 0.0);
  EXPECT_TRUE(std::get<Options>(Parse({"--help"})).help);
}

TEST(Options, DoorOptions) {
  const Options plain = std::get<Options>(Parse({}));
  EXPECT_FALSE(plain.door.RemoteCaller());
  EXPECT_EQ(plain.door.idle_timeout_seconds, 300u);
  EXPECT_EQ(plain.door.time_limit_minutes, std::nullopt);

  auto parsed = Parse({"--dropfile", "/bbs/node1/door32.sys", "--socket=5", "--telnet", "--time-limit", "20",
                       "--idle-timeout", "0"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const DoorOptions& door = std::get<Options>(parsed).door;
  EXPECT_EQ(door.dropfile, "/bbs/node1/door32.sys");
  EXPECT_EQ(door.socket_fd, 5);
  EXPECT_TRUE(door.telnet);
  EXPECT_EQ(door.time_limit_minutes, 20u);
  EXPECT_EQ(door.idle_timeout_seconds, 0u);
  EXPECT_TRUE(door.RemoteCaller());
  EXPECT_TRUE(std::get<Options>(Parse({"--telnet"})).door.RemoteCaller());
  EXPECT_FALSE(std::get<Options>(Parse({"--time-limit", "5"})).door.RemoteCaller());

  const DoorOptions connect = std::get<Options>(Parse({"--connect", "127.0.0.1:8888", "--raw"})).door;
  EXPECT_EQ(connect.connect, "127.0.0.1:8888");
  EXPECT_TRUE(connect.raw);
  EXPECT_TRUE(connect.RemoteCaller());  // CP437 unless --utf8
  EXPECT_TRUE(std::get<Options>(Parse({"--socket", "5", "--raw"})).door.raw);
}

TEST(Options, ErrorsNameTheOption) {
  const struct {
    std::vector<const char*> args;
    const char* starts;
  } cases[] = {
      {{"--level", "65536"}, "--level:"},
      {{"--level", "-1"}, "--level:"},
      {{"--level", "ten"}, "--level:"},
      {{"--level", ""}, "--level:"},
      {{"--level"}, "--level: needs a value"},
      {{"--time-scale", "-1"}, "--time-scale:"},
      {{"--time-scale", "fast"}, "--time-scale:"},
      {{"--time-scale", "nan"}, "--time-scale:"},
      {{"--board"}, "--board: needs a value"},
      {{"--board="}, "--board:"},
      {{"--utf8", "--cp437"}, "--cp437:"},
      {{"--utf8=yes"}, "--utf8: takes no value"},
      {{"--frobnicate"}, "--frobnicate: unknown option"},
      {{"stray"}, "stray: unexpected argument"},
      {{"--dropfile"}, "--dropfile: needs a value"},
      {{"--dropfile="}, "--dropfile:"},
      {{"--socket", "-3"}, "--socket:"},
      {{"--socket", "five"}, "--socket:"},
      {{"--telnet=yes"}, "--telnet: takes no value"},
      {{"--time-limit", "65536"}, "--time-limit:"},
      {{"--time-limit", "1.5"}, "--time-limit:"},
      {{"--idle-timeout", "-1"}, "--idle-timeout:"},
      {{"--idle-timeout", ""}, "--idle-timeout:"},
      {{"--level", "10", "--dropfile", "door.sys"}, "--level: not with --dropfile"},
      {{"--connect"}, "--connect: needs a value"},
      {{"--connect", "127.0.0.1"}, "--connect: '127.0.0.1' is not HOST:PORT"},
      {{"--connect", "host:0"}, "--connect:"},
      {{"--connect", "host:1", "--socket", "5"}, "--connect: not with --socket"},
      {{"--connect", "host:1", "--telnet"}, "--telnet: not with --connect"},
      {{"--raw", "--telnet"}, "--raw: --raw and --telnet exclude each other"},
      {{"--raw=yes"}, "--raw: takes no value"},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<OptionError>(parsed)) << c.starts;
    const std::string& message = std::get<OptionError>(parsed).message;
    EXPECT_EQ(message.rfind(c.starts, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace zelto::host
