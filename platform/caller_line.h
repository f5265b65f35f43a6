// The caller's line: what the door kit's serial library did, on a Linux file descriptor.
// COM port n (1 to 8) is the device named by PCEXPRESS_COMn (default /dev/ttyS<n-1>); the value
// "fd:N" names a descriptor inherited from the BBS (a socket or a tty), the value "stdio" makes
// standard input and output the line (the local screen is then not shown).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vexa {

// The values the door asks of the serial library when it opens a port. Linux's drivers do the
// FIFO, buffering and flow-control marks themselves; the values are passed all the same.
struct LineOpenRequest {
  int com_port = 1;                // 1 to 8, from the door information record
  bool fossil = false;             // the FOSSIL driver: the same mapping on Linux
  std::uint16_t base_address = 0;  // custom UART base address, 0 for the standard one
  std::uint8_t irq = 0;            // custom IRQ, 0 for the standard one
  int fifo_trigger = 8;
  int receive_buffer = 5000;
  int transmit_buffer = 5000;
};

// What the door has asked of an open line, kept so that it can be seen even where Linux has
// nothing to do with the values.
struct LineSettings {
  LineOpenRequest request;
  bool hardware_flow_control = false;
  int flow_high_mark = 0;
  int flow_low_mark = 0;
  bool keep_dtr_on_close = false;
};

// The status of an open asked for a COM port outside 1 to 8: ENXIO, "no such device", as no
// device is looked at for it.
inline constexpr int kNoSuchComPort = 6;

class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // Hands the line as many of `bytes` as it takes now, never waiting, and returns how many that
  // was: fewer than all (perhaps none) while a live line is full. A line whose caller has gone
  // takes them all and drops them, so a door never waits for a line that is gone.
  virtual std::size_t Send(std::string_view bytes) = 0;
  // Waits (blocked in poll, never spinning) until the line has room, its caller has gone or a
  // short time has passed: the door's time-slice release.
  virtual void GiveUpTimeSlice() = 0;
  // Hands all of `bytes` to the line, releasing the time slice while a live line is full; what
  // is left when the caller goes, or when a stop signal has come (the run is ending), is dropped.
  void SendAll(std::string_view bytes);
  // False once the caller has gone: modem carrier detect on a serial port, otherwise the other
  // side still being open; a SIGHUP noted since the run's start (or ForgetStopSignals) counts as
  // a hang-up.
  virtual bool CarrierPresent() = 0;
  virtual bool TransmitterEmpty() = 0;
  // Waits for the output to drain for at most `ticks` of the PC timer (18.2 a second), then
  // drops what is left (a socket cannot drop it: the kernel still delivers it).
  virtual void DrainOutput(int ticks) = 0;
  virtual void DiscardInput() = 0;
  virtual void RaiseDtr() = 0;
  virtual void RaiseRts() = 0;
  virtual void EnableHardwareFlowControl(int high_mark, int low_mark) = 0;
  // Switches off dropping DTR at close, so the caller stays connected for the BBS.
  virtual void KeepDtrOnClose() = 0;
  // Closes the line, never shutting a socket down. A device opened by path and a descriptor
  // named by "fd:N" are closed (the BBS keeps its own copy), standard input and output are not.
  // A tty lent by the BBS (by "fd:N" or as standard input and output) is used through a file
  // description of the line's own, opened anew through its path, so that the BBS's file status
  // flags are never touched; its settings, which all descriptions of a tty share, are put back
  // exactly as they were. Where the tty cannot be opened anew, and for a lent pipe, the BBS's
  // description is borrowed: its O_NONBLOCK is set while the line has it and cleared here. A
  // socket keeps its flags throughout (each send asks not to wait). Afterwards the line is gone:
  // it takes and drops every byte and has no carrier.
  virtual void Close() = 0;
  // Whether this line is the program's own standard output, so the local screen is not shown.
  virtual bool ReplacesLocalScreen() const { return false; }
  virtual LineSettings Settings() const = 0;
};

// Opens the caller's line, never blocking. On failure returns nullptr and sets `status` to the
// library's non-zero status: the errno of the failed open (ENOENT for a missing device, EBADF for
// an "fd:N" that is not open or not a number), kNoSuchComPort for a COM port outside 1 to 8;
// a line (a path or an "fd:N") that is a directory gives EISDIR, a regular file or a disk ENOTTY,
// and is never written. Sets `status` to 0 on success.
std::unique_ptr<CallerLine> OpenCallerLine(const LineOpenRequest& request, int* status);

}  // namespace vexa
