// tezu-vishost: the host side of the visualization plug-in interface. It
// loads a plug-in file, starts it and feeds it buffers of 512 stereo
// frames from a WAV file (paced in real time) or from the sound server's
// output monitor, with the song state around them, as a media player does.
//
//   tezu-vishost [--wav FILE | --capture [--source NAME]] [PLUGIN]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/StopSignals.h"
#include "plugin/VisualizationPlugin.h"
#include "tezu/Version.h"
#include "vishost/CaptureSource.h"
#include "vishost/DisplayChoice.h"
#include "vishost/Pacer.h"
#include "vishost/PluginHost.h"
#include "vishost/SettingsHint.h"
#include "vishost/WavSource.h"

using namespace tezu::vishost;

namespace {

constexpr bigtime_t kStopGrace = 1500000;

constexpr const char* kUsage =
    "usage: tezu-vishost [--wav FILE | --capture [--source NAME]] [PLUGIN]\n"
    "  --wav FILE     play a PCM WAV file (16 bit, mono or stereo) in real time\n"
    "  --capture      follow what the sound server plays (the default)\n"
    "  --source NAME  record from this source instead of @DEFAULT_MONITOR@\n"
    "  PLUGIN         the plug-in file (default: the installed vis_TezuPlugin.so)\n"
    "  --help         print this help; --version prints the version\n";

struct Options {
    std::optional<std::string> wav;
    std::string source = kDefaultMonitor;
    bool sourceGiven = false;
    bool captureGiven = false;
    std::string plugin;
};

// Returns the options, or nullopt after printing what is wrong.
std::optional<Options> parseArguments(int argc, char** argv, bool* help) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            *help = true;
            return std::nullopt;
        } else if (arg == "--version") {
            std::printf("tezu-vishost %s\n", TEZU_VERSION);
            std::exit(0);
        } else if (arg == "--wav" && i + 1 < argc) {
            o.wav = argv[++i];
        } else if (arg == "--capture") {
            o.captureGiven = true;
        } else if (arg == "--source" && i + 1 < argc) {
            o.source = argv[++i];
            o.sourceGiven = true;
        } else if (arg == "--wav" || arg == "--source") {
            std::fprintf(stderr, "tezu-vishost: %s needs a %s\n", arg.c_str(),
                         arg == "--wav" ? "WAV file" : "source name (pactl list short sources)");
            return std::nullopt;
        } else if (!arg.empty() && arg[0] != '-' && o.plugin.empty()) {
            o.plugin = arg;
        } else {
            std::fprintf(stderr, "tezu-vishost: unexpected argument \"%s\"\n", arg.c_str());
            return std::nullopt;
        }
    }
    if (o.wav && (o.captureGiven || o.sourceGiven)) {
        std::fprintf(stderr, "tezu-vishost: --wav and --capture exclude each other\n");
        return std::nullopt;
    }
    return o;
}

// What to say about the settings file before the plug-in starts; it reads
// only a regular file, as the plug-in does, so a pipe cannot hold us here.
std::string settingsFileHint(const std::string& path) {
    std::string content, why;
    status_t status = tezu::kit::readRegularFile(path, &content, &why);
    if (status == B_OK) {
        return settingsHint(path, content);
    }
    if (status == B_ENTRY_NOT_FOUND) {
        return settingsHint(path, std::nullopt);
    }
    return "tezu-vishost: cannot read the settings file " + path + ": " + why;
}

// Feeds the plug-in until the sound ends, a failure or a stop signal.
int play(VisualizationPlugin& plugin, AudioSource& source, const std::atomic<bool>& stopRequested) {
    SongInfoStruct song{};
    song.playing = 1;
    plugin.SongInfo(&song);

    int16 samples[kBufferFrames * 2] = {};
    VisAudioInfoStruct record{};
    record.setSamples(samples);
    Pacer pacer(kBufferFrames, source.sampleRate());
    uint64 index = 0;
    int code = 0;
    while (!stopRequested.load()) {
        if (!source.paced() && !pacer.waitFor(index, stopRequested)) {
            break;
        }
        long frames = source.read(samples, kBufferFrames);
        if (frames < 0) {
            std::fprintf(stderr, "tezu-vishost: %s\n", source.error());
            code = 1;
            break;
        }
        if (frames == 0) {
            break;
        }
        record.setSampleCount(static_cast<int32>(frames * 2));
        plugin.Render(&record);
        ++index;
    }
    // The song ends when its last buffer has been heard, not when it was handed over.
    if (!source.paced() && !stopRequested.load()) {
        pacer.waitFor(index, stopRequested);
    }
    song.playing = 0;
    plugin.SongInfo(&song);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    std::optional<Options> options = parseArguments(argc, argv, &help);
    if (!options) {
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // A stop ends every wait: the pacer's sleep and the reads of a stream
    // look at it, and a plug-in that holds us past the grace time is ended.
    // The grace time leaves room for the song's end, where the plug-in runs
    // the bars down in up to 100 steps of 10 ms.
    tezu::kit::StopSignals stop("tezu-vishost", kStopGrace);
    installDisplayBackend();

    std::string error;
    std::unique_ptr<AudioSource> source;
    if (options->wav) {
        source = WavSource::open(*options->wav, stop.fd(), &error);
    } else {
        source = CaptureSource::open(options->source, &error);
    }
    if (!source) {
        if (stop.requested()) {
            return 0;  // asked to stop before there was any sound
        }
        std::fprintf(stderr, "tezu-vishost: %s\n", error.c_str());
        return 1;
    }

    std::string pluginPath = options->plugin.empty() ? defaultPluginPath() : options->plugin;
    if (pluginPath.empty()) {
        std::fprintf(stderr,
                     "tezu-vishost: %s is not installed (looked in ../lib/tezu beside this program "
                     "and in TEZU_ADDON_PATH); name the plug-in file on the command line\n",
                     kDefaultPlugin);
        return 1;
    }
    std::unique_ptr<PluginHost> host = PluginHost::load(pluginPath, &error);
    if (!host) {
        std::fprintf(stderr, "tezu-vishost: %s\n", error.c_str());
        return 1;
    }
    VisualizationPlugin& plugin = host->plugin();
    const char* name = plugin.shortName ? plugin.shortName : pluginPath.c_str();

    // Our own plug-in needs two lines that only the user can add; say so
    // before its alert, which cannot name the file.
    if (std::strcmp(name, "Tezu-Plugin") == 0) {
        std::string hint = settingsFileHint(tezu::kit::settingsFilePath());
        if (!hint.empty()) {
            std::fprintf(stderr, "%s\n", hint.c_str());
            std::fflush(stderr);
        }
    }

    if (!plugin.Init()) {
        std::fprintf(stderr, "tezu-vishost: %s did not start\n", name);
        plugin.Cleanup();
        return 1;
    }
    std::fprintf(stderr, "tezu-vishost: %s: %s at %u Hz\n", name,
                 options->wav ? options->wav->c_str() : options->source.c_str(),
                 source->sampleRate());
    std::fflush(stderr);
    int code = play(plugin, *source, stop.flag());
    plugin.Cleanup();
    return code;
}
