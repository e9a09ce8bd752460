// Plugs the relay into the handler's "/bybit/" route.
#include "relay.h"

namespace zelk {

BybitRoute relayRoute(int port, std::string target, std::shared_ptr<Upstream> client,
                      std::shared_ptr<Journal> journal) {
  auto relay = std::make_shared<const Relay>(std::move(target), std::move(client), std::move(journal));
  std::string portText = std::to_string(port);
  return [relay, portText](Request& req, std::string_view path) -> Reply {
    RelayRequest r;
    std::string_view target = req.target;
    if (std::size_t q = target.find('?'); q != std::string_view::npos) r.query = target.substr(q + 1);
    r.header = [&req](std::string_view name) { return req.header(name); };
    r.contentType = req.header("Content-Type");
    r.readBody = req.readBody;
    r.gone = req.gone;

    RelayAnswer a;
    // The handler sends only the order's POST and GETs here.
    if (req.method == "POST")
      a = relay->placeOrder(r, fromOwnPage(req, portText));
    else if (isRelayedRead(path)) {
      // Made now, while the request's texts are at hand; sent once the server waits for it.
      std::optional<OutgoingRequest> out = outgoingFor(r, relay->target(), path, nullptr);
      if (!out) return reply(502, kJsonType, std::string(relayErrorBody));
      Reply later;
      later.later = [relay, out = std::move(*out)](std::function<void(Reply)> done) mutable {
        return relay->startRead(std::move(out), [done = std::move(done)](RelayAnswer a) {
          done(reply(a.status, a.type, std::move(a.body)));
        });
      };
      return later;
    } else
      a = {404, std::string(kTextType), "Not found"};
    return reply(a.status, a.type, std::move(a.body));
  };
}

OrdersRoute journalRoute(int port, std::shared_ptr<const Journal> journal) {
  std::string portText = std::to_string(port);
  return [journal, portText](Request& req) -> Reply {
    if (!fromOwnPage(req, portText)) return reply(403, kTextType, "Forbidden");
    return reply(200, kJsonType, journal->json());
  };
}

}  // namespace zelk
