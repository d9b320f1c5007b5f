/*
 * Starts a child process joined to this one by a named pipe, exchanges bytes with it and reports
 * how it ended; the child's side of the same channel is here too. ChildProcess::start builds the
 * pipe, the events and the job in an Impl, and the reads, writes and waits that follow work on
 * those handles. The parent's end is overlapped, so a pending read or write can also watch a
 * deadline and the child's process handle, while ChildChannel uses plain blocking calls on the
 * child's end. wait_for records the child's end once in Impl::end, and kill and the destructor go
 * by that record.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/child_process.h"
#include "platform/host.h"
#include "platform/win_support.h"

namespace zerlin::platform {
namespace {

using win::ScopedKernelHandle;

// A pipe name no other program can guess in advance; the first instance is ours
// (FILE_FLAG_FIRST_PIPE_INSTANCE), and only one instance exists.
std::wstring unique_pipe_name() {
  // The tick count advances in steps of several milliseconds, so two calls may see the same value;
  // the counter still gives each call in this process its own name.
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"\\\\.\\pipe\\zerlin-driver-host-%lu-%llu-%u", ::GetCurrentProcessId(),
                static_cast<unsigned long long>(::GetTickCount64()), counter.fetch_add(1));
  return name;
}

// Backslashes are counted, not copied, until the next character shows whether they stand before a
// quote. An empty argument becomes a pair of quotes, so it keeps its place in the list.
std::wstring quoted(const std::wstring& arg) {
  // The rules CommandLineToArgvW reads back: backslashes double only before a quote.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // Each counted backslash is doubled and one more escapes the quote: a\"b has one before the
      // quote and goes out as a\\\"b.
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Waits for an overlapped operation on `pipe`: until it completes, the deadline
// passes, `stop()` turns true or `process` ends (then what is pending is cancelled).
enum class Wait { done, timed_out, stopped, process_ended, failed };

// Nothing is cancelled in here: when the operation may still be pending on return, the caller has
// to run cancel_and_settle before `ov` or the data buffer goes away. An empty `stop` is not asked.
Wait wait_overlapped(HANDLE pipe, OVERLAPPED& ov, HANDLE process, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& stop, DWORD& bytes) {
  using namespace std::chrono;
  constexpr milliseconds kSlice(25);
  // The operation's event comes first because the wait reports the lowest signalled index: when
  // the child ends just as its last bytes arrive, the bytes win.
  HANDLE handles[2] = {ov.hEvent, process};
  for (;;) {
    if (stop && stop()) return Wait::stopped;
    const auto now = steady_clock::now();
    if (now >= deadline) return Wait::timed_out;
    // The cast drops fractions, so 0.4 ms left would become a wait of 0 and a busy loop; the added
    // millisecond prevents that. With 10 s left the wait is one slice of 25 ms, after which `stop`
    // is asked again.
    const auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(std::min(left, kSlice).count()));
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      // The child has ended; what it wrote before may still complete the operation.
      if (::WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0) break;
      return Wait::process_ended;
    }
    if (r != WAIT_TIMEOUT) return Wait::failed;
  }
  // The event is already set, so this does not wait. On failure the last error stays in place for
  // read_some, which tells a broken pipe from other failures by it.
  if (!::GetOverlappedResult(pipe, &ov, &bytes, FALSE)) return Wait::failed;
  return Wait::done;
}

// CancelIo only asks for the cancellation. The second call waits until the system has finished
// with `ov` and the buffer; returning earlier would let it write into a stack frame that is gone.
// CancelIo reaches only operations begun by the calling thread, so this runs on the thread that
// began the read or write.
void cancel_and_settle(HANDLE pipe, OVERLAPPED& ov) {
  ::CancelIo(pipe);
  DWORD ignored = 0;
  ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
}

}  // namespace

struct ChildProcess::Impl {
  ScopedKernelHandle process;
  ScopedKernelHandle job;   // closing it kills the child (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)
  ScopedKernelHandle pipe;  // our end, overlapped
  // One event for each direction, so the completion of a read cannot be taken for that of a write.
  ScopedKernelHandle read_event, write_event;
  DWORD pid = 0;
  // Empty until wait_for has seen the child end. Once it is set, kill does nothing and wait_for
  // repeats the same answer.
  std::optional<ChildEnd> end;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  // A negative duration makes wait_for wait without a limit, so the handles are closed only after
  // the child's end has been seen.
  if (!impl_->end) {
    kill();
    (void)wait_for(std::chrono::milliseconds(-1));
  }
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::string& program,
                                                          const std::vector<std::string>& args) {
  // Owns each handle as soon as it is made, so an early return below closes whatever was opened
  // before it.
  auto impl = std::make_unique<Impl>();
  const std::wstring pipe_name = unique_pipe_name();
  DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  impl->pipe.reset(::CreateNamedPipeW(pipe_name.c_str(),
                                      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE, mode, 1,
                                      1 << 16, 1 << 16, 0, nullptr));
  if (!impl->pipe && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Systems that do not know PIPE_REJECT_REMOTE_CLIENTS.
    impl->pipe.reset(::CreateNamedPipeW(pipe_name.c_str(),
                                        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                        mode & ~PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 1 << 16, 0, nullptr));
  }
  if (!impl->pipe) return win::last_error_status("cannot create the channel to the child process");

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // This process opens the child's end itself and lets the child inherit it. Without
  // FILE_FLAG_OVERLAPPED the child can read and write with plain blocking calls. The copy here
  // closes when start returns; were it kept, the pipe would not break when the child ends.
  ScopedKernelHandle child_end(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit,
                                             OPEN_EXISTING, 0, nullptr));
  if (!child_end) return win::last_error_status("cannot open the channel to the child process");
  // The other end is already open, so there is no client to wait for, and ERROR_PIPE_CONNECTED is
  // the expected answer here, not a failure.
  if (!::ConnectNamedPipe(impl->pipe.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
    return win::last_error_status("cannot connect the channel to the child process");
  ScopedKernelHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_device) return win::last_error_status("cannot open the null device");
  // Manual-reset events: a wait that sees one set leaves it set, so each read and write resets its
  // own before it begins.
  impl->read_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  impl->write_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->read_event || !impl->write_event) return win::last_error_status("cannot create an event");

  impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!impl->job) return win::last_error_status("cannot create a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // DIE_ON_UNHANDLED_EXCEPTION: a crash ends the child at once, with no error report waiting on it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(impl->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return win::last_error_status("cannot set the job object's limits");

  std::wstring command_line = quoted(win::widen(program));
  for (const auto& a : args) command_line += L" " + quoted(win::widen(a));
  // An inherited handle has the same value in the child, so the number is enough: handle 0x1A4 is
  // passed as 420, and ChildChannel::from_argument turns it back.
  command_line += L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(child_end.get()));

  // Only the channel and the null device reach the child, never the service's other handles.
  HANDLE inherited[2] = {child_end.get(), null_device.get()};
  // The first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  // The list keeps a pointer to `inherited`, not a copy, so the array has to live until the list
  // is deleted.
  bool have_list = ::InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                   ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                               nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_device.get();
  si.StartupInfo.hStdOutput = null_device.get();
  si.StartupInfo.hStdError = null_device.get();
  si.lpAttributeList = have_list ? list : nullptr;
  PROCESS_INFORMATION pi{};
  const std::wstring application = win::widen(program);
  // The command line is passed through data() because CreateProcessW may write into that buffer.
  // Handle inheritance has to be on for the handle list and the standard streams to take effect.
  BOOL created = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP |
                                      (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                  nullptr, nullptr, &si.StartupInfo, &pi);
  // Read at once, since deleting the attribute list may overwrite the last error.
  const DWORD create_error = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(list);
  if (!created) return win::status_from_win32(create_error, "cannot start '" + program + "'");
  impl->process.reset(pi.hProcess);
  ScopedKernelHandle thread(pi.hThread);
  impl->pid = pi.dwProcessId;
  // In the job before its first instruction, so that nothing it starts escapes it.
  // A service that itself runs in a job that forbids nesting (Windows 7) keeps the
  // child outside; the stop and the watchdog still end it.
  (void)::AssignProcessToJobObject(impl->job.get(), pi.hProcess);
  ::ResumeThread(thread.get());
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

// Sends chunks of at most 64 KiB, each with its own limit of 30 seconds when it cannot complete at
// once: 150000 bytes go as 65536, 65536 and 18928. After a failure, part of `bytes` may already
// have reached the child.
Status ChildProcess::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = impl_->write_event.get();
    ::ResetEvent(ov.hEvent);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 16));
    DWORD written = 0;
    if (!::WriteFile(impl_->pipe.get(), bytes.data(), chunk, nullptr, &ov)) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_IO_PENDING) return win::status_from_win32(e, "write to the child process");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // No stop function is passed, so only the deadline, the child's end or a failed wait cuts
      // this short, and all of them give the same message.
      if (wait_overlapped(impl_->pipe.get(), ov, impl_->process.get(), deadline, {}, written) != Wait::done) {
        cancel_and_settle(impl_->pipe.get(), ov);
        return Status(Errc::other, "write to the child process: it does not read");
      }
    } else if (!::GetOverlappedResult(impl_->pipe.get(), &ov, &written, TRUE)) {
      return win::last_error_status("write to the child process");
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// The deadline and `stop` count only while the read is pending: bytes already in the pipe are
// returned even when the deadline has passed.
ChildProcess::Read ChildProcess::read_some(char* buffer, std::size_t size, std::size_t& got,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::function<bool()>& stop) {
  got = 0;
  OVERLAPPED ov{};
  ov.hEvent = impl_->read_event.get();
  ::ResetEvent(ov.hEvent);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
  if (!::ReadFile(impl_->pipe.get(), buffer, want, nullptr, &ov)) {
    const DWORD e = ::GetLastError();
    // The child's end of the pipe is closed, which is the ordinary end of the channel.
    if (e == ERROR_BROKEN_PIPE) return Read::closed;
    if (e != ERROR_IO_PENDING) return Read::failed;
    switch (wait_overlapped(impl_->pipe.get(), ov, impl_->process.get(), deadline, stop, n)) {
      case Wait::done: break;
      case Wait::timed_out: cancel_and_settle(impl_->pipe.get(), ov); return Read::timed_out;
      case Wait::stopped: cancel_and_settle(impl_->pipe.get(), ov); return Read::stopped;
      case Wait::process_ended: cancel_and_settle(impl_->pipe.get(), ov); return Read::closed;
      case Wait::failed:
        // Looked at before cancel_and_settle, whose calls may change the last error. A broken pipe
        // means the read has already finished, so nothing is left to cancel.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return Read::closed;
        cancel_and_settle(impl_->pipe.get(), ov);
        return Read::failed;
    }
  } else if (!::GetOverlappedResult(impl_->pipe.get(), &ov, &n, TRUE)) {
    return ::GetLastError() == ERROR_BROKEN_PIPE ? Read::closed : Read::failed;
  }
  // Keeps the rule that Read::data comes with at least one byte.
  if (n == 0) return Read::closed;
  got = n;
  return Read::data;
}

void ChildProcess::close_channel() { impl_->pipe.reset(); }

// TerminateProcess may return before the process is gone, so wait_for is still needed to learn of
// the end. A child killed here is reported as exit code 1. Processes the child started are not
// touched by this call; those in the job end when its handle closes.
void ChildProcess::kill() {
  if (!impl_->end && impl_->process) ::TerminateProcess(impl_->process.get(), 1);
}

// Zero only asks and returns at once; a negative duration waits without a limit. A failed wait
// also gives nullopt, just like a child that still runs.
std::optional<ChildEnd> ChildProcess::wait_for(std::chrono::milliseconds d) {
  if (impl_->end) return impl_->end;
  DWORD r = ::WaitForSingleObject(impl_->process.get(), d.count() < 0 ? INFINITE : static_cast<DWORD>(d.count()));
  if (r != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(impl_->process.get(), &code);
  ChildEnd end;
  // The top four bits decide: 0xC0000005 masks to 0xC0000000 and is an exception, while 3 masks to
  // 0 and is an exit code.
  end.code = code;
  // NTSTATUS error codes (0xC0000005 and the like) are what an unhandled exception leaves.
  end.how = (code & 0xF0000000u) == 0xC0000000u ? ChildEnd::How::exception : ChildEnd::How::exit_code;
  impl_->end = end;
  return end;
}

std::uint32_t ChildProcess::id() const { return impl_->pid; }

// Exceptions are written as eight hexadecimal digits, others in decimal: 0xC0000005 stays
// "0xC0000005" and 3 gives "3". The longest hexadecimal text takes 11 of the 16 characters, its
// end mark included.
std::string ChildEnd::code_text() const {
  if (how != How::exception) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string signal_name(int sig) { return "signal " + std::to_string(sig); }

std::optional<ChildChannel> ChildChannel::from_argument(const std::string& argument) {
  // At most 19 digits always fit in 64 bits, so stoull cannot throw for overflow, and the digit
  // check rules out the signs and spaces it would accept.
  if (argument.empty() || argument.size() > 19 || argument.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const auto value = std::stoull(argument);
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  // Fails when the number is not an open handle in this process; it does not show that the handle
  // is a pipe.
  if (!::GetHandleInformation(h, &flags)) return std::nullopt;
  // Nothing the driver starts inherits the channel.
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  return ChildChannel(static_cast<std::intptr_t>(value));
}

// Blocks without a deadline until all bytes are there. When it returns false, the first part of
// `buffer` may already be filled. A size of zero succeeds without a read.
bool ChildChannel::read_exact(char* buffer, std::size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), &n, nullptr) || n == 0)
      return false;
    buffer += n;
    size -= n;
  }
  return true;
}

// Blocks while the pipe is full and the parent does not read. It fails once the parent has closed
// its end.
bool ChildChannel::write_all(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 16)), &n, nullptr) ||
        n == 0)
      return false;
    bytes.remove_prefix(n);
  }
  return true;
}

namespace {

// The process ends with the exception's own code (0xC0000005 ...): no C runtime's
// signal emulation turns it into another exit code, and no error report waits.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* e) {
  ::TerminateProcess(::GetCurrentProcess(), e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void take_default_crash_handling() {
  // No "program has stopped working" dialog and no "insert a disk" box: a crash ends the process.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(end_with_exception_code);
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

Result<std::string> own_program_for_child() { return executable_path(); }

void take_default_child_signal() {}

// The loop is there for [[noreturn]]: the compiler cannot know that TerminateProcess on the own
// process does not come back.
void quick_exit_process(int code) { ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code)); for (;;) {} }

}  // namespace zerlin::platform
