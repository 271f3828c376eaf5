// tovrik-cli mailrun URL [--qwkid ID] [--user NAME] [--get DIR] [--put REP]
//                        [--ca FILE] [--stall-timeout MS]
// The mail run from a script: REP (a reply packet) sent, then the new packet
// fetched into DIR (default: the settings' download folder), its path printed.
// Exit 0, 3 for no new mail, 1 with the reason. The password comes from ~/.netrc
// or is asked for on the terminal, without echo.
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "config/DownloadFolder.h"
#include "config/IniFile.h"
#include "config/uConfiguration.h"
#include "mailrun/MailRun.h"
#include "mailrun/MailRunSettings.h"
#include "mailrun/Netrc.h"
#include "platform/cli/CliCommand.h"

namespace {

using namespace tovrik;

constexpr int kNoNewMail = 3;
constexpr const char* kUsage =
    "usage: tovrik-cli mailrun URL [--qwkid ID] [--user NAME] [--get DIR] [--put REP] [--ca FILE] "
    "[--stall-timeout MS]\n";

// Exit code 2 marks a wrong command line, apart from 1 for a failed run and 3 for no new mail.
int Usage(TCliContext& ctx) {
  ctx.Err << kUsage;
  return 2;
}

// The password typed on the terminal, without echo; none without a terminal.
std::optional<std::string> AskPassword(const std::string& prompt) {
  // The terminal is opened directly, so the prompt works even when standard input or output is
  // redirected. O_NOCTTY keeps it from becoming the controlling terminal.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool isTerminal = tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // The line break is still shown when Enter is pressed, so the next output starts on a line of
    // its own.
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  [[maybe_unused]] const ssize_t shown = write(tty, prompt.data(), prompt.size());
  std::string password;
  char c;
  bool ended = false;
  while (read(tty, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    password += c;
  }
  if (isTerminal) tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  // Enter alone is an answer and gives an empty password; an end of input with nothing typed gives
  // none.
  if (!ended && password.empty()) return std::nullopt;
  return password;
}

// Ctrl+C and the other ending signals cancel the run, so that its temporary
// file goes; they are taken on a thread of their own, as a signal handler may
// not take the run's lock.
class TCancelOnSignal {
 public:
  explicit TCancelOnSignal(TMailRun& run) {
    sigemptyset(&signals_);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) sigaddset(&signals_, s);
    // Blocked before the thread starts, because sigwait needs the signals blocked and new threads
    // inherit the mask. Otherwise a Ctrl+C could end the process before the run has tidied up.
    pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
    thread_ = std::thread([this, &run] {
      int signal = 0;
      while (sigwait(&signals_, &signal) == 0 && signal != SIGUSR2) run.Cancel();
    });
  }
  ~TCancelOnSignal() {
    // SIGUSR2 is the private sign for the waiting thread to leave its loop. It must be joined
    // before the mask is restored and before run goes away, as it holds a reference to run.
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t signals_{};
  sigset_t saved_{};
  std::thread thread_;
};

// The limits passed are a tenth of a second and one hour. On failure into keeps its value.
bool ParseMilliseconds(const std::string& text, int& into) {
  int64_t value = 0;
  if (!ParseInteger(text, 100, 3600 * 1000, value)) return false;
  into = int(value);
  return true;
}

// Settles the settings, the QWK ID, the user, the folder and the password in that order, since
// each can depend on the one before, and only then starts the run. Packet paths go to Out and
// everything else to Err, so a script can capture the path alone.
int MailRunCommand(TCliContext& ctx) {
  std::string url, qwkId, user, get, put, ca, stall;
  const auto& a = ctx.Args;
  for (size_t i = 0; i < a.size(); ++i) {
    std::string* option = a[i] == "--qwkid" ? &qwkId : a[i] == "--user" ? &user : a[i] == "--get" ? &get
                        : a[i] == "--put" ? &put : a[i] == "--ca" ? &ca : a[i] == "--stall-timeout" ? &stall : nullptr;
    if (option) {
      // A missing or empty value and a repeated option are all refused. The empty string stands
      // for "not given" in the code below, so an empty value could not be told from none.
      if (i + 1 == a.size() || a[i + 1].empty() || !option->empty()) return Usage(ctx);
      *option = a[++i];
    } else if (url.empty() && !a[i].empty() && a[i][0] != '-') {
      url = a[i];
    } else {
      return Usage(ctx);
    }
  }
  if (url.empty()) return Usage(ctx);

  const std::string settingsFile = ProgramFolder() + kConfigFileName;
  TIniFile ini;
  try {
    ini = TIniFile::Open(settingsFile);
  } catch (const EIniFileError& e) {
    ctx.Err << "mailrun: " << e.what() << "\n";
    return 1;
  }
  TMailTransferSettings settings = ReadTransferSettings(ini);
  // The command line wins over the settings file, here and for the stall time-out.
  if (!ca.empty()) settings.CaFile = ca;
  if (!stall.empty() && !ParseMilliseconds(stall, settings.StallTimeoutMs)) return Usage(ctx);

  // The reply packet's name stands in for the ID: "/tmp/MYBBS.REP" gives "MYBBS".
  if (qwkId.empty() && !put.empty()) qwkId = std::filesystem::path(put).stem().string();
  if (qwkId.empty()) {
    ctx.Err << "mailrun: which BBS? Give its QWK ID with --qwkid.\n";
    return 1;
  }
  // The dialing directory's BBS of that QWK ID gives the user name.
  if (user.empty()) {
    try {
      const TBbsDirectory directory = TBbsDirectory::Load(BbsDirectoryFile(ProgramFolder()));
      if (const TBbsEntry* bbs = FindBbsByQwkId(directory, qwkId)) user = bbs->MailRunUser;
    } catch (const EIniFileError& e) {
      ctx.Err << "mailrun: " << e.what() << "\n";
      return 1;
    }
  }

  TMailRunJob job;
  job.ReplyPacket = put;
  std::string error;
  if (!get.empty()) {
    job.DownloadFolder = get;
  } else {
    TConfiguration configuration;
    // A configuration that cannot be loaded does not stop the run; the default download path is
    // used.
    if (!configuration.LoadConfiguration(ProgramFolder())) configuration.SetDefaults();
    const auto folder = WritableDownloadFolder(configuration.DownloadPath, error);
    if (!folder) {
      ctx.Err << "mailrun: " << error << "\n";
      return 1;
    }
    job.DownloadFolder = *folder;
  }

  // The password: ~/.netrc, else the terminal.
  const std::string host = AddressHost(url);
  const char* home = std::getenv("HOME");
  std::optional<TNetrcLogin> netrc;
  if (home && *home && !host.empty()) {
    netrc = NetrcLogin(std::filesystem::path(home) / ".netrc", host, user, error);
    // Just a warning: without a usable ~/.netrc the password can still be typed.
    if (!error.empty()) ctx.Err << "mailrun: " << error << "\n";
  }
  // Without a user so far, NetrcLogin was asked for any login of this host, and the one it found
  // is taken. If none turns up, the run goes on without a password.
  if (user.empty() && netrc) user = netrc->Login;
  if (!user.empty()) {
    // An entry without a login name fits any user. One without a password leads to the question on
    // the terminal.
    if (netrc && (netrc->Login.empty() || netrc->Login == user) && !netrc->Password.empty()) {
      job.Password = netrc->Password;
    } else if (const auto typed = AskPassword("Password for " + user + " at " + host + ": ")) {
      job.Password = *typed;
    } else {
      ctx.Err << "mailrun: no password for " << user << " at " << host
              << ": none in ~/.netrc and no terminal to ask on.\n";
      return 1;
    }
  }
  if (!job.Password.empty() && SendsPasswordInClear(url)) {
    ctx.Err << "mailrun: warning: the password travels unencrypted to " << host
            << " (use ftps:, sftp: or https: where the BBS offers it).\n";
  }
  job.Account = {url, qwkId, user};

  TMailRun run(settings);
  TMailRunResult result;
  {
    // The inner block ends the signal thread as soon as the run is over, so the output below is
    // written with the former signal mask.
    TCancelOnSignal cancelOnSignal(run);
    result = run.Run(job);
  }
  std::fill(job.Password.begin(), job.Password.end(), '\0');
  // Printed before the outcome is looked at, because the reply packet may have been sent even when
  // fetching failed afterwards.
  if (result.ReplyPacketSent) ctx.Err << "mailrun: sent " << result.ReplyPacket.string() << "\n";
  if (!result.Warning.empty()) ctx.Err << "mailrun: warning: " << result.Warning << "\n";
  switch (result.Outcome) {
    case TMailRunOutcome::moFetched:
      ctx.Out << result.Packet.string() << "\n";
      return 0;
    case TMailRunOutcome::moSent:
      return 0;
    case TMailRunOutcome::moNoNewMail:
      ctx.Err << "mailrun: " << NoNewMailText(false) << " (" << result.Reason << ")\n";
      return kNoNewMail;
    case TMailRunOutcome::moFailed:
    case TMailRunOutcome::moCancelled:
      break;
  }
  ctx.Err << "mailrun: " << result.Reason << "\n";
  return 1;
}

// Defined at namespace scope, so its constructor runs at program start and no other code here has
// to call it.
tovrik::TCliCommand reg("mailrun",
                        "mailrun URL [--qwkid ID] [--user NAME] [--get DIR] [--put REP] [--ca FILE] [--stall-timeout MS]",
                        "send the reply packet REP to the BBS's FTP or web server and fetch its new packet into DIR "
                        "(default: the download folder); prints the packet's path; exit code 3 when there is no new "
                        "mail; the password from ~/.netrc or typed on the terminal",
                        MailRunCommand);

}  // namespace
