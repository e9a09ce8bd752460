#pragma once
// The listening socket with the I/O context it belongs to; only ports.cpp and server.cpp
// see inside it, so Asio stays out of the other headers.

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

struct ListenSocket {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor{ioc};
};
