/*
 * Wraps a Boost.Asio serial port on one path. Open opens the port, takes the line's lock, sets the
 * context's baud with 8 data bits, no parity, one stop bit and no flow control, then starts a read
 * loop. The loop hands each chunk to context_.receive until the port closes or a read fails. Write
 * blocks until all bytes are sent. Errors from writes and reads go to context_.fail. ReadSome
 * calls shared_from_this, so Open needs the link to be owned by a shared_ptr.
 */
#include "SerialLink.h"

#include <boost/asio/write.hpp>

#include "PortLock.h"

namespace zel {

// port_ is bound to the context's io object, which runs the read handlers.
SerialLink::SerialLink(const std::string& path, const LinkContext& context)
    : path_(path), context_(context), port_(context.io) {}

bool SerialLink::Open() {
  using boost::asio::serial_port_base;
  boost::system::error_code ec;
  port_.open(path_, ec);  // raw mode: no echo, no line editing, no CR/LF translation
  // One program at a time on a line, before its speed is touched: a scan or a second session
  // does not talk into a session.
  const std::string busy = ec ? std::string() : LockPort(port_.native_handle());
  // A held lock becomes a busy error code, so it takes the same close-and-fail path as an open or
  // option error, while error_ keeps the lock's own text naming the holder.
  if (!busy.empty())
    ec = boost::system::errc::make_error_code(boost::system::errc::device_or_resource_busy);
  if (!ec) port_.set_option(serial_port_base::baud_rate(context_.baud), ec);
  if (!ec) port_.set_option(serial_port_base::character_size(8), ec);
  if (!ec) port_.set_option(serial_port_base::parity(serial_port_base::parity::none), ec);
  if (!ec) port_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), ec);
  if (!ec)
    port_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none), ec);
  if (ec) {
    error_ = busy.empty() ? ec.message() : busy;
    code_ = ec;
    boost::system::error_code ignored;
    port_.close(ignored);
    return false;
  }
  // The read loop starts only after every option is set; a failed Open never arms a read.
  ReadSome();
  return true;
}

void SerialLink::Close() {
  boost::system::error_code ignored;
  port_.close(ignored);
}

bool SerialLink::IsOpen() const {
  return port_.is_open();
}

void SerialLink::Write(const unsigned char* data, unsigned int len) {
  boost::system::error_code ec;
  boost::asio::write(port_, boost::asio::buffer(data, len), ec);
  if (ec && context_.fail) context_.fail("port " + path_ + ": " + ec.message());
}

void SerialLink::ReadSome() {
  // The handler holds only a weak pointer, so a pending read does not keep the link alive; once
  // the link is gone, the handler does nothing.
  std::weak_ptr<SerialLink> self = shared_from_this();
  port_.async_read_some(boost::asio::buffer(buffer_),
                        [self](const boost::system::error_code& ec, size_t n) {
                          auto link = self.lock();
                          // Closing the port cancels the pending read with operation_aborted,
                          // which is not reported as a failure.
                          if (!link || ec == boost::asio::error::operation_aborted) return;
                          if (ec) {
                            if (link->context_.fail)
                              link->context_.fail("port " + link->path_ + ": " + ec.message());
                            return;
                          }
                          if (link->context_.receive) link->context_.receive(link->buffer_, n);
                          // A failed read returns above without rearming, and a receive callback
                          // that closed the port also ends the loop here.
                          if (link->port_.is_open()) link->ReadSome();
                        });
}

}  // namespace zel
