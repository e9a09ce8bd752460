// Request reading on arbitrary bytes, through the same exchange a connection runs: it
// never crashes, everything written back parses as complete answers, and input that holds
// the end of a header gets at least one answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/_experimental/test/stream.hpp>

#include "awake.h"
#include "handler.h"
#include "server_session.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The order route reads its body the way the relay does, without passing anything on.
Reply orderStub(Request& req, std::string_view) {
  auto body = req.readBody(2048);
  return reply(body ? 200 : 400, kJsonType, body ? *body : "");
}

bool completeAnswers(std::string_view out) {
  beast::flat_buffer buffer;
  auto put = buffer.prepare(out.size());
  net::buffer_copy(put, net::buffer(out.data(), out.size()));
  buffer.commit(out.size());
  while (buffer.size() > 0) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    parser.header_limit(1 << 20);
    beast::error_code ec;
    std::size_t used = parser.put(buffer.data(), ec);
    if (ec || !parser.is_header_done()) return false;
    buffer.consume(used);
    // An answer to HEAD gives a length but no body: the next answer, or nothing, follows.
    std::string_view rest(static_cast<const char*>(buffer.data().data()), buffer.size());
    bool headAnswer = rest.empty() || rest.substr(0, 7) == "HTTP/1.";
    if (!parser.is_done() && !headAnswer) {
      // A body by Content-Length is taken in pieces.
      while (!parser.is_done() && buffer.size() > 0) {
        used = parser.put(buffer.data(), ec);
        if (ec || used == 0) return false;
        buffer.consume(used);
      }
      if (!parser.is_done()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FlagAwake lease;
  static const Handler handler = newHandler(47831, lease, orderStub);
  static const ServerLimits limits;

  std::string_view in(reinterpret_cast<const char*>(data), size);
  net::io_context ioc;
  beast::test::stream server(ioc), client(ioc);
  server.connect(client);
  server.append(beast::string_view(in.data(), in.size()));
  server.close_remote();

  auto exchange = std::make_shared<serving::Exchange<beast::test::stream>>(std::move(server), handler,
                                                                          limits, serving::ExchangeHooks{});
  exchange->start();
  exchange.reset();
  ioc.run();
  std::string out(client.str());
  if (!completeAnswers(out)) std::abort();
  if (in.find("\r\n\r\n") != std::string_view::npos && out.empty()) std::abort();
  return 0;
}
