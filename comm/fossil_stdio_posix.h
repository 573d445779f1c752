// The FOSSIL driver's stand-in over the line a BBS hands to the program on
// its standard input and output: a socket, a pipe pair or a terminal.
//
// Output is queued and written by a writer thread, so bytes reach the caller
// at once (also across fixed waits such as an animation's pauses) without a
// system call per byte. When the program looks at the line (before a key
// wait), the program's own thread writes what is queued if the line takes
// it at once, so an echo waits for no other thread. Output that starts a
// burst, or a text as large as a gathered write, goes straight from the
// program's thread, which waits for room itself when the line is full.
// Input is read ahead into a small buffer.
//
// Standard output may also be a regular file: the call is recorded there,
// and the end of the input (/dev/null, a pipe's end) is the hang-up.
//
// Carrier is up until input ends (end of file, POLLHUP, a TCP peer's close)
// or output fails (EPIPE, EIO, a reset). At close everything sent reaches the
// caller even when the caller typed ahead: pending input is read and dropped
// and a socket is shut down for writing before it is let go, because closing
// a TCP socket with unread input resets the connection and the caller loses
// the output still in flight.
//
// fossil_stdio_posix.cc opens the line, reads it, tells its status and
// closes it; fossil_stdio_output_posix.cc holds the output side (the queue,
// the writer thread, the writes from the program's thread, the flush).
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/fossil.h"

class Clock;

class StdioFossil : public FossilDriver {
 public:
  // The line is read from in_fd and written to out_fd (0 and 1 in the
  // program; the descriptors stay the caller's, the driver never closes
  // them, but after Deinitialize they lead to /dev/null).
  StdioFossil(int in_fd, int out_fd);
  ~StdioFossil() override;
  StdioFossil(const StdioFossil&) = delete;
  StdioFossil& operator=(const StdioFossil&) = delete;

  void SetRate(uint16_t port, uint8_t code) override;
  void Transmit(uint16_t port, uint8_t b) override;
  void TransmitBlock(uint16_t port, const uint8_t* bytes, size_t n) override;
  // What the line takes at once and what fits in the queue; when that is
  // not all, the event descriptor is written once the writer makes room.
  size_t TransmitSome(uint16_t port, const uint8_t* bytes, size_t n) override;
  void DropOutput(uint16_t port) override;
  uint8_t Receive(uint16_t port) override;
  uint16_t Status(uint16_t port) override;
  uint16_t Initialize(uint16_t port) override;
  void Deinitialize(uint16_t port) override;
  void FlushOutput(uint16_t port) override;
  // Writes the event descriptor the key wait watches.
  void WakeNextWait() override;
  // The caller's address when the line is a TCP connection (IPv4 or IPv6).
  std::string PeerAddress() override;
  // "recording to <file>" when standard output is a regular file.
  std::string LineDescription() override;

  // The descriptor the caller's input comes on; -1 when the line is not
  // open.
  int InputFd() const;
  // The key wait's clock. A look at the line that finds no input has the
  // clock's next wait end on the caller's next byte, once: a wait that does
  // not read the line (a sysop's screen waiting for the local keyboard) is
  // woken by a byte the caller typed, and then sleeps on instead of finding
  // the same byte ready again and again.
  void SetWaitClock(Clock* clock);
  // An event descriptor the writer writes when the output fails (the
  // carrier is lost that way too), for the key wait's poll; -1 when closed.
  int EventFd() const;

  // Bits per second of a set-rate code on a terminal line (0: leave as is).
  static int32_t RateOfCode(uint8_t code);

 private:
  enum class Kind { kTerminal, kTcp, kUnixSocket, kOther };

  void WriterLoop();
  // Starts the writer thread unless it runs (m_ held).
  void StartWriter();
  // Sends what is queued at once: written here when the line takes it,
  // else by the writer.
  void SendNow();
  // Writes from the calling thread what the line takes without waiting
  // (m_ held, the writer not writing); the number of bytes written.
  size_t WriteWithoutWaiting(const uint8_t* data, size_t size);
  // Whether output of `size` bytes goes straight from the calling thread:
  // after a quiet moment or as large as a gathered write, with nothing
  // queued before it (m_ held).
  bool MayWriteHere(size_t size) const;
  // Writes such output as far as the line takes it at once (m_ held); 0
  // when it goes to the writer.
  size_t WriteFirstHere(const uint8_t* data, size_t size);
  // Waits, with m_ released, until the line takes more output; false when
  // it failed or hung up, an end signal came or the output was given up.
  bool WaitForRoomHere(std::unique_lock<std::mutex>& g);
  bool WriteAll(const uint8_t* data, size_t size);
  // Waits until the writer has written everything queued; false when the
  // output failed or stopped moving.
  bool WaitWritten();
  // Gives the output up (m_ held through g): the writer stops, the queue is
  // dropped and the line counts as failed.
  void GiveUpOutput(std::unique_lock<std::mutex>& g);
  void WaitSentOnLine();
  void FillInput(int timeout_ms);
  void DropPendingInput(int linger_ms);
  bool Carrier();
  static void Notify(int event_fd);

  int in_fd_;
  int out_fd_;
  int write_fd_ = -1;  // non-blocking descriptor for out_fd_'s pipe or terminal
  Kind in_kind_ = Kind::kOther;
  Kind out_kind_ = Kind::kOther;
  std::string peer_;       // PeerAddress, found at Initialize
  std::string recording_;  // the output file's path when it is one
  bool in_socket_ = false;
  bool out_socket_ = false;
  bool initialized_ = false;
  bool closed_ = false;
  bool terminal_saved_ = false;
  termios saved_termios_{};

  // Input side (main thread only).
  Clock* wait_clock_ = nullptr;
  std::vector<uint8_t> in_buf_;
  size_t in_pos_ = 0;
  bool in_ended_ = false;

  // Output side, shared with the writer thread.
  std::mutex m_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<uint8_t> pending_;
  bool writing_ = false;
  std::chrono::steady_clock::time_point last_write_{};  // the latest write, by either thread
  bool writer_waiting_ = false;
  bool room_wanted_ = false;  // TransmitSome found the queue full
  bool writing_here_ = false;  // TransmitSome left the rest of a text to this thread
  bool gathering_ = false;
  bool send_now_ = false;
  bool stop_ = false;
  bool out_failed_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> flush_waiting_{false};  // a flush watches the writer's progress
  int abort_fd_ = -1;         // written when abort_ is set: ends the writer's wait
  int news_fd_ = -1;          // written when the output failed
  bool signal_seen_ = false;  // writer thread only
  std::thread writer_;
};
