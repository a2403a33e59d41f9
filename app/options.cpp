/*
 * Turns the command line into a ProgramOptions, copies that into the start-up's seams, and reads
 * the control API's token from its file. ParseProgramOptions binds plain fields straight to the
 * CLI11 parser, but takes values whose absence matters into locals first and copies them over once
 * everything is accepted. Rules that tie two options together throw the same CLI11 errors as the
 * parser, so one set of handlers turns each outcome into text and an exit code. After a refusal
 * the directly bound fields may already be changed, so the options should be used only when
 * nothing is returned.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "storage/folder_file.h"

namespace vak {

namespace {

const char* const kProgramDescription =
    "Simulador de Bombas Quendo: simulates the pump-interface modules of a fuel station "
    "for a station automation master on 127.0.0.1.";
// The execute bits are not in the mask: mode 0600 and even 0711 pass, while 0640 leaves 0040 and
// is refused.
constexpr mode_t kGroupOrOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
constexpr size_t kTokenFileLimit = 4096;  // the longest first line taken
// CR is here for files with CRLF line ends: the line is cut at the LF, which leaves the CR at its
// end.
const char* const kTokenBlanks = " \t\r";

}  // namespace

std::optional<int> ParseProgramOptions(int argc, const char* const* argv, ProgramOptions& options,
                                       std::ostream& out, std::ostream& err) {
  CLI::App app{kProgramDescription, "SimuladorBombasQuendo"};
  app.set_version_flag("--version", std::string("SimuladorBombasQuendo ") + VAK_PROGRAM_VERSION);

  // Each start value lies outside its option's range, so it still means "not given" after parsing.
  // Port 0 is a valid request for a free port, hence -1 for the two ports.
  int modules = 0;
  int port = -1;
  int control = -1;
  std::string clockStart;
  std::vector<std::string> expectTexts;
  std::string workdir;
  std::string logDir;
  app.add_option("--modules", modules, "Number of modules, 1..16 (answers the start-up question)")
      ->check(CLI::Range(1, 16));
  app.add_option("--port", port, "UDP port serving the master on 127.0.0.1 (0: a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--headless", options.headless, "Run with no window and no display (needs --modules)");
  app.add_option("--control", control,
                 "Open the HTTP control API on 127.0.0.1 at this port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--control-token-file", options.controlTokenFile,
                 "File whose first line is the bearer token every control request must carry");
  app.add_option("--ready-file", options.readyFile,
                 "Once the endpoints serve, write them to this file as one JSON object: "
                 "{\"pid\", \"master_port\", \"control_url\"} (written whole, by a rename)");
  app.add_flag("--manual-clock", options.manualClock,
               "No tick happens on its own: the clock moves only through the control API");
  app.add_option("--clock-start", clockStart, "Manual clock start, YYYY-MM-DDTHH:MM:SS")
      ->check([](const std::string& text) {
        // CLI11 takes an empty string from a check as acceptance and any other text as the reason
        // for the refusal.
        return ParseLocalTime(text) ? std::string() : "not a valid date and time: " + text;
      });
  app.add_option("--workdir", workdir,
                 "Working folder for DadosBombas.txt and saved monitors (default: the current folder)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--log-dir", logDir, "Folder of the daily traffic log (default /var/log/jexlogx)");
  app.add_option("--pcap", options.pcapFile,
                 "Capture every datagram received and sent into this pcap file (created or emptied)");
  app.add_option("--ledger", options.ledgerFile,
                 "Write every fill's record in the sales ledger, as it closes, into this file "
                 "(JSON Lines, created or emptied)");
  app.add_option("--report", options.reportFile,
                 "At the orderly shutdown, write the referee's verdict on the master into this file: "
                 "JSON when it ends in .json, a JUnit XML test suite otherwise");
  app.add_option("--expect", expectTexts,
                 "A threshold of the verdict, NAME=MS, repeatable: max_poll_gap_ms, max_authorisation_ms, "
                 "max_sale_read_ms, max_recovery_ms");
  app.add_option("--record", options.recordFile,
                 "Record every operator action into this scenario file (JSON Lines, created or emptied)");
  app.add_option("--replay", options.replayFile,
                 "Play the operator actions of this scenario file back from the end of start-up");
  app.add_option("--autopilot", options.autopilotFile,
                 "Customers play the forecourt at every module from the end of start-up, as this "
                 "profile says: a JSON profile file, or a shipped profile's name (quiet, busy)");
  app.add_option("--autopilot-seed", options.autopilotSeed,
                 "The seed of the autopilot's customers (default 1): the same seed, the same customers");

  // The checks after the parse sit inside the try so that their errors end in the same handlers.
  // Help and version leave the parse by exception, so they work even beside options that would be
  // refused here.
  try {
    app.parse(argc, argv);
    if (options.headless && modules == 0) {
      throw CLI::ValidationError("--headless", "needs --modules");
    }
    // The count is asked, not the value: a seed of 1 given explicitly looks the same as the
    // default.
    if (app.count("--autopilot-seed") > 0 && options.autopilotFile.empty()) {
      throw CLI::ValidationError("--autopilot-seed", "needs --autopilot");
    }
    if (!clockStart.empty() && !options.manualClock) {
      throw CLI::ValidationError("--clock-start", "needs --manual-clock");
    }
    // Only a negative value means that --control is missing; --control 0 passes.
    if (!options.controlTokenFile.empty() && control < 0) {
      throw CLI::ValidationError("--control-token-file", "needs --control");
    }
    for (const std::string& text : expectTexts) {
      // An accepted text goes into the expectations; a refused one comes back as the message to
      // show.
      if (const auto refusal = ParseExpectation(text, options.expectations)) {
        throw CLI::ValidationError("--expect", *refusal);
      }
    }
  } catch (const CLI::CallForHelp& e) {
    // CLI11 derives its help and version exceptions from ParseError, so these two handlers must
    // come before the general one, or --help would end with kExitOptionError.
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    // The exception carries the version text that was given to set_version_flag.
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "SimuladorBombasQuendo: " << e.what() << "\n"
        << "Run with --help for the options.\n";
    return kExitOptionError;
  }

  options.modules = modules;
  // The range check has already limited the value to 0..65535, so the cast loses nothing. When the
  // option is absent the optional stays empty, which ApplyOptions and LocksWorkingFolder both rely
  // on.
  if (port >= 0) options.port = static_cast<uint16_t>(port);
  if (control >= 0) options.control = static_cast<uint16_t>(control);
  // The option's check has parsed this same text once, so a value comes back here.
  if (!clockStart.empty()) options.clockStart = ParseLocalTime(clockStart);
  if (app.count("--workdir") > 0) options.workdir = workdir;
  if (app.count("--log-dir") > 0) options.logDir = logDir;
  // Where the caller meant it, whatever folder the program works in.
  if (!options.readyFile.empty()) options.readyFile = std::filesystem::absolute(options.readyFile).string();
  if (!options.reportFile.empty()) options.reportFile = std::filesystem::absolute(options.reportFile).string();
  return std::nullopt;
}

// Port, working folder and log folder replace the seam's own value only when given; the other
// fields here are overwritten in any case. Seams with no option, such as the asker, keep what the
// caller set. A module count of 0 lies outside 1..16 and so leads the start-up to its question.
void ApplyOptions(const ProgramOptions& options, StartupSeams& seams) {
  seams.moduleCount = options.modules;
  if (options.port) seams.port = *options.port;
  seams.manualClock = options.manualClock;
  seams.clockStart = options.clockStart;
  if (options.workdir) seams.workingDirectory = *options.workdir;
  if (options.logDir) seams.logFolder = *options.logDir;
  seams.pcapFile = options.pcapFile;
  seams.ledgerFile = options.ledgerFile;
  seams.reportFile = options.reportFile;
  seams.expectations = options.expectations;
  seams.recordFile = options.recordFile;
  seams.replayFile = options.replayFile;
  seams.autopilotProfile = options.autopilotFile;
  seams.autopilotSeed = options.autopilotSeed;
  seams.lockWorkingFolder = options.LocksWorkingFolder();
}

bool ReadControlToken(const std::string& path, std::string& token, std::string& error) {
  // Opened so that a FIFO cannot hold start-up up, and only a regular file
  // is read.
  const OpenedFile opened = OpenGivenFile(path, FilePurpose::Read);
  if (opened.refusal) {
    error = opened.refusal->message;
    return false;
  }
  // Asked of the open descriptor, not of the path, so the permissions checked belong to the very
  // file that is read, even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(opened.file.Fd(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Whoever can write the file can choose the token as well as read it.
  if ((info.st_mode & kGroupOrOthers) != 0) {
    error = path + ": readable or writable by group or others; make it private (chmod 600)";
    return false;
  }
  // Only as much as the longest first line is read.
  const BoundedRead read = ReadBounded(opened.file.Fd(), kTokenFileLimit);
  if (read.error != 0) {
    error = path + ": " + std::strerror(read.error);
    return false;
  }
  // The limit is on the first line, not on the file: a longer file passes as long as a line feed
  // turns up in the bytes read.
  const size_t lineEnd = read.bytes.find('\n');
  if (read.tooLarge && lineEnd == std::string::npos) {
    error = path + ": its first line is longer than " + std::to_string(kTokenFileLimit) + " bytes";
    return false;
  }
  // Without a line feed lineEnd is npos, and substr then takes everything read, so a file with no
  // final line end works too.
  const std::string line = read.bytes.substr(0, lineEnd);
  // A header value loses its blanks at either end on the way, so a token
  // is taken without them.
  const size_t first = line.find_first_not_of(kTokenBlanks);
  const size_t last = line.find_last_not_of(kTokenBlanks);
  // For " abc\t\r" first is 1 and last is 3, which gives the 3 characters "abc"; blanks inside the
  // token stay. A line of blanks alone has first at npos, which substr would answer with an
  // exception, so it becomes an empty token and is refused below.
  token = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
  if (token.empty()) {
    error = path + ": holds no token on its first line";
    return false;
  }
  return true;
}

}  // namespace vak
