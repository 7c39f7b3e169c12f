// A strict peer for the cable: the other computer as a program written from
// the description of the wire alone, with none of KOPEL's own code.  It
// plugs into a virtual cable as a tool that carries levels only (it never
// keeps the strobe word, wants no reads and wakes nobody), reads the lines
// as they are at the moment of the read, and pauses only as long as a fast
// PC would: the turn counts of the protocol as bare loop turns, and each
// write the time of a port access on a PC's bus (--access-ns, 1000).
//
//   strict_peer --cable=NAME send [--quit] [--target=DIR\] FILE...
//       sends each host FILE as a request to open the target name (the
//       file's base name in upper case, after the target directory), its
//       data blocks and the close; --quit ends the other program afterwards
//   strict_peer --cable=NAME receive DIR [--files=N]
//       serves requests into the host directory DIR until the quit request,
//       or until N files have been closed
//   strict_peer --cable=NAME bare-send BYTES | bare-receive BYTES
//       the bare nibble interlock: the four strobe changes of each byte and
//       nothing else, as the reference for speed
//
// It prints one line per file ("file NAME reply CODE bytes N", or "closed
// NAME bytes N" when receiving) and a last line of counts: frames, repeated
// frames, time-outs, damaged frames, role clashes, handshakes, the longest
// pause in the exchange in milliseconds and the pauses over one second.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The cable file ---------------------------------------------------------

constexpr size_t CABLE_BYTES = 64;
constexpr size_t END_AT[2] = {16, 32};
constexpr size_t PID_AT = 0, DATA_AT = 4, CONTROL_AT = 5, STROBE_WORD_AT = 8;

uint8_t* shm = nullptr;
size_t own = 0, other = 0;
int32_t own_pid = 0;

uint8_t load8(size_t at) { return std::atomic_ref<uint8_t>(shm[at]).load(); }
void store8(size_t at, uint8_t v) { std::atomic_ref<uint8_t>(shm[at]).store(v); }
uint32_t& word_at(size_t at) { return *reinterpret_cast<uint32_t*>(shm + at); }

// A directory of this user's own that nobody else may write in.
bool own_directory(const std::string& dir) {
    struct stat st;
    return !dir.empty() && dir[0] == '/' && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Where the cable NAME lies for this user, as the cable's description has
// it: $XDG_RUNTIME_DIR, else /run/user/UID, else /dev/shm/kopel-UID.
std::string cable_path(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string uid = std::to_string(geteuid());
    std::string dir = runtime && own_directory(runtime) ? runtime : "/run/user/" + uid;
    if (!own_directory(dir)) {
        dir = "/dev/shm/kopel-" + uid;
        mkdir(dir.c_str(), 0700);
    }
    return dir + "/kopel-cable-" + name;
}

bool plug(const std::string& name) {
    const std::string path = cable_path(name);
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::string temp = path + ".XXXXXX";
        int t = mkstemp(temp.data());
        if (t < 0) return false;
        uint8_t header[CABLE_BYTES] = {'K', 'O', 'P', 'E', 'L', 'C', 'A', 'B', 1};
        bool ok = fchmod(t, 0600) == 0 && write(t, header, sizeof header) == static_cast<ssize_t>(sizeof header);
        close(t);
        if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        unlink(temp.c_str());
        if (!ok) return false;
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(CABLE_BYTES)) return false;
    void* map = mmap(nullptr, CABLE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    shm = static_cast<uint8_t*>(map);
    if (std::memcmp(shm, "KOPELCAB", 8) != 0 || shm[8] != 1) return false;
    own_pid = static_cast<int32_t>(getpid());
    for (int end = 0; end < 2; ++end) {
        uint32_t holder = std::atomic_ref<uint32_t>(word_at(END_AT[end] + PID_AT)).load();
        bool free = holder == 0 || (kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH);
        if (free && std::atomic_ref<uint32_t>(word_at(END_AT[end] + PID_AT))
                        .compare_exchange_strong(holder, static_cast<uint32_t>(own_pid))) {
            own = END_AT[end];
            other = END_AT[1 - end];
            std::atomic_ref<uint32_t>(word_at(own + STROBE_WORD_AT)).store(0);
            store8(own + DATA_AT, 0x0F);
            store8(own + CONTROL_AT, 0);
            return true;
        }
    }
    return false;
}

void unplug() {
    if (!shm) return;
    store8(own + DATA_AT, 0x0F);
    store8(own + CONTROL_AT, 0);
    uint32_t mine = static_cast<uint32_t>(own_pid);
    std::atomic_ref<uint32_t>(word_at(own + PID_AT)).compare_exchange_strong(mine, 0);
}

// ---- The lines --------------------------------------------------------------

// The other computer's lines as one read shows them: bits 0-3 its data
// lines, bit 4 its strobe.  The strobe is read first, then the data.
unsigned unchanged_reads = 0;
unsigned last_lines = 0xFF;
unsigned read_lines() {
    const unsigned strobe = load8(other + CONTROL_AT) & 1u;
    const unsigned data = load8(other + DATA_AT) & 0x0Fu;
    const unsigned lines = data | (strobe << 4);
    // Waiting for the other program, which may need this processor: a nap
    // now and then once nothing has changed for a while.
    if (lines == last_lines) {
        if (++unchanged_reads >= 16384 && (unchanged_reads & 2047) == 0) {
            timespec nap{0, 20000};
            nanosleep(&nap, nullptr);
        }
    } else {
        last_lines = lines;
        if (unchanged_reads < 16384) unchanged_reads = 0;
    }
    return lines;
}
unsigned strobe_of(unsigned lines) { return lines >> 4; }
unsigned nibble_of(unsigned lines) { return lines & 0x0F; }
// A port access on a PC takes about a microsecond (a cycle of the ISA or
// LPC bus), so a level written stands at least that long before the next
// write can replace it: the shortest level a PC shows is the turn's, two
// writes and a pause of 100 loop turns.  Here a store takes nanoseconds;
// each write is followed by the bus time (--access-ns).
long access_ns = 1000;

void bus_time() {
    if (access_ns <= 0) return;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) >= access_ns) return;
    }
}

// A write is answered at once, and the answer may be up only briefly: no
// naps for a while after one.
void drive_data(unsigned nibble) {
    store8(own + DATA_AT, static_cast<uint8_t>(nibble & 0x0F));
    unchanged_reads = 0;
    bus_time();
}
void drive_strobe(unsigned level) {
    store8(own + CONTROL_AT, static_cast<uint8_t>(level));
    unchanged_reads = 0;
    bus_time();
}

// An empty counting loop that the compiler keeps.
void bare_turns(unsigned turns) {
    for (unsigned i = 0; i < turns; ++i) asm volatile("" ::: "memory");
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Frames -----------------------------------------------------------------

constexpr int FAILED = -1, DAMAGED = -3, TIMEOUT = -4, CLASH = -5;
constexpr double WAIT_SECONDS = 91 / 18.2;
constexpr double STEP_SECONDS = 3 / 18.2;
constexpr long IDLE_READS = 80000;

double frame_deadline = 0;

struct Counts {
    long frames = 0, repeats = 0, timeouts = 0, damaged = 0, clashes = 0, handshakes = 0, over_1s = 0;
    long slow_turns = 0;   // the other side answered the first nibble at a turn only after 10 ms
    double longest = 0;
} counts;

// Until the other's strobe shows the level; its lines then.  `held`, when
// not negative: also ends (as 0x100 | lines) once the data lines show
// another value with the strobe still up: the other side has gone on to
// drive something new, which it only does once it has seen this side's
// last level.
int wait_level(unsigned level, unsigned& lines, int held = -1) {
    for (;;) {
        for (long i = 0; i < IDLE_READS; ++i) {
            lines = read_lines();
            if (strobe_of(lines) == level) return 0;
            if (held >= 0 && nibble_of(lines) != static_cast<unsigned>(held) && read_lines() == lines)
                return 0x100;
        }
        if (now_s() > frame_deadline) return TIMEOUT;
    }
}

int drive_byte(unsigned byte, bool last_of_reply = false, bool first_after_turn = false) {
    unsigned lines = 0;
    drive_data(byte);
    drive_strobe(1);
    const double asked = first_after_turn ? now_s() : 0;
    if (int r = wait_level(1, lines)) return r;
    if (first_after_turn && now_s() - asked > 0.010) ++counts.slow_turns;
    const int held = last_of_reply ? static_cast<int>(nibble_of(lines)) : -1;
    drive_data(byte >> 4);
    drive_strobe(0);
    int r = wait_level(0, lines, held);
    return r == 0x100 ? 0 : r;
}

int listen_byte(unsigned& byte) {
    unsigned low = 0, high = 0;
    if (int r = wait_level(1, low)) return r;
    drive_strobe(1);
    if (int r = wait_level(0, high)) return r;
    drive_strobe(0);
    byte = nibble_of(low) | (nibble_of(high) << 4);
    return 0;
}

int frame_send(uint16_t type, const uint8_t* data, uint16_t length) {
    frame_deadline = now_s() + WAIT_SECONDS;
    uint16_t sum = 0;
    auto drive = [&](unsigned byte, bool counted) {
        if (counted) sum = static_cast<uint16_t>(sum + byte);
        return drive_byte(byte);
    };
    if (int r = drive(type & 0xFF, true)) return r;
    if (int r = drive(type >> 8, true)) return r;
    if (int r = drive(length & 0xFF, true)) return r;
    if (int r = drive(length >> 8, true)) return r;
    for (uint16_t i = 0; i < length; ++i)
        if (int r = drive(data[i], true)) return r;
    const uint16_t checksum = sum;
    if (int r = drive(checksum & 0xFF, false)) return r;
    if (int r = drive(checksum >> 8, false)) return r;
    bare_turns(100);
    unsigned low = 0, high = 0;
    if (int r = listen_byte(low)) return r;
    if (int r = listen_byte(high)) return r;
    bare_turns(100);
    return static_cast<int16_t>(low | (high << 8));
}

int frame_receive(uint16_t& type, std::vector<uint8_t>& data) {
    frame_deadline = now_s() + WAIT_SECONDS;
    unsigned b[4];
    uint16_t sum = 0;
    for (unsigned& x : b) {
        if (int r = listen_byte(x)) return r;
        sum = static_cast<uint16_t>(sum + x);
    }
    type = static_cast<uint16_t>(b[0] | (b[1] << 8));
    const unsigned length = b[2] | (b[3] << 8);
    data.assign(length, 0);
    for (unsigned i = 0; i < length; ++i) {
        unsigned x = 0;
        if (int r = listen_byte(x)) return r;
        data[i] = static_cast<uint8_t>(x);
        sum = static_cast<uint16_t>(sum + x);
    }
    unsigned c0 = 0, c1 = 0;
    if (int r = listen_byte(c0)) return r;
    if (int r = listen_byte(c1)) return r;
    bare_turns(100);
    const uint16_t reply = (c0 | (c1 << 8)) == sum ? 0 : 0xFFFD;
    if (int r = drive_byte(reply & 0xFF, false, true)) return r;
    if (int r = drive_byte(reply >> 8, true)) return r;
    bare_turns(100);
    return static_cast<int16_t>(reply);
}

// ---- Connection ---------------------------------------------------------------

bool connected = false;

bool step_wait(unsigned value) {
    const double end = now_s() + STEP_SECONDS;
    while (now_s() < end)
        for (int i = 0; i < 256; ++i)
            if (nibble_of(read_lines()) == value) return true;
    return false;
}

int handshake(bool sender) {
    ++counts.handshakes;
    connected = false;
    drive_strobe(0);
    for (unsigned i = 0; i < 16; ++i) {
        drive_data(i);
        if (!step_wait(i)) return TIMEOUT;
        bare_turns(1000);
    }
    drive_data(sender ? 1 : 2);
    if (!step_wait(sender ? 2 : 1)) return CLASH;
    bare_turns(1000);
    connected = true;
    return 0;
}

// Handshakes until connected; gives up (TIMEOUT) after so many attempts in
// a row, about a minute: the other side is gone.
constexpr int GIVE_UP_ATTEMPTS = 360;

int connect(bool sender) {
    for (int attempts = 0; !connected; ++attempts) {
        if (attempts == GIVE_UP_ATTEMPTS) return TIMEOUT;
        const int r = handshake(sender);
        drive_data(0x0F);
        if (r == CLASH) {
            ++counts.clashes;
            return CLASH;
        }
    }
    return 0;
}

double last_progress = 0;
long nap_every = 0, nap_ms = 0;

void nap(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    // The time slept is not a pause of the exchange.
    if (last_progress > 0) last_progress += static_cast<double>(ms) / 1000.0;
}

void progress() {
    const double t = now_s();
    if (last_progress > 0) {
        const double pause = t - last_progress;
        if (pause > counts.longest) counts.longest = pause;
        if (pause > 1.0) ++counts.over_1s;
    }
    last_progress = t;
}

// One frame with the repetitions: a damaged or stalled frame goes again
// after a new handshake, up to ten times.
template <typename Attempt>
int transfer(bool sender, Attempt attempt) {
    int result = 0;
    for (int repeats = 0;; ++repeats) {
        for (int clashes = 0;; ++clashes) {
            const int r = connect(sender);
            if (r == 0) break;
            if (r == TIMEOUT) return TIMEOUT;
            if (clashes >= 3) return CLASH;
        }
        result = attempt();
        if (result != 0 && result != FAILED && result != -2) connected = false;
        if (result == TIMEOUT) ++counts.timeouts;
        if (result == DAMAGED) ++counts.damaged;
        if ((result != DAMAGED && result != TIMEOUT) || repeats == 10) break;
        ++counts.repeats;
    }
    ++counts.frames;
    if (result == 0) progress();
    // Now and then a nap between two frames: a program at real-time
    // priority that never sleeps is taken off its processor by the kernel
    // for tens of milliseconds a second, in the middle of whatever it does.
    if (nap_every > 0 && counts.frames % nap_every == 0) nap(nap_ms);
    return result;
}

int link_send(uint16_t type, const uint8_t* data, uint16_t length) {
    return transfer(true, [&] { return frame_send(type, data, length); });
}
int link_receive(uint16_t& type, std::vector<uint8_t>& data) {
    return transfer(false, [&] { return frame_receive(type, data); });
}

// ---- Messages -----------------------------------------------------------------

enum : uint16_t { FILE_EXISTS = 1, OPEN = 2, DATA = 3, CLOSE = 4, DIR_EXISTS = 5, MAKE_DIR = 6, QUIT = 7, REPLY = 8 };

int request(uint16_t type, const void* payload, uint16_t length) {
    if (int r = link_send(type, static_cast<const uint8_t*>(payload), length)) return r;
    uint16_t answer_type = 0;
    std::vector<uint8_t> answer;
    if (int r = link_receive(answer_type, answer)) return r;
    if (answer.size() < 2) return FAILED;
    return static_cast<int16_t>(answer[0] | (answer[1] << 8));
}

int request_text(uint16_t type, const std::string& text) {
    return request(type, text.c_str(), static_cast<uint16_t>(text.size() + 1));
}

void dos_stamp(time_t t, uint16_t& date, uint16_t& time_word) {
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900 < 1980 ? 0 : tm.tm_year + 1900 - 1980;
    date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time_word = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int send_files(const std::vector<std::string>& files, const std::string& target, bool quit) {
    int failed = 0;
    for (const std::string& file : files) {
        std::string name = file.substr(file.find_last_of('/') + 1);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string to = target + name;
        long bytes = 0;
        int reply = request_text(OPEN, to);
        FILE* f = reply == 0 ? std::fopen(file.c_str(), "rb") : nullptr;
        if (reply == 0 && !f) reply = FAILED;
        if (f) {
            uint8_t block[4096];
            size_t n;
            while (reply == 0 && (n = std::fread(block, 1, sizeof block, f)) > 0) {
                reply = link_send(DATA, block, static_cast<uint16_t>(n));
                bytes += static_cast<long>(n);
            }
            std::fclose(f);
        }
        if (reply == 0) {
            struct stat st;
            stat(file.c_str(), &st);
            uint16_t date = 0, time_word = 0;
            dos_stamp(st.st_mtime, date, time_word);
            const uint8_t info[6] = {static_cast<uint8_t>(date), static_cast<uint8_t>(date >> 8),
                                     static_cast<uint8_t>(time_word), static_cast<uint8_t>(time_word >> 8), 0x20, 0};
            reply = request(CLOSE, info, 6);
        }
        std::printf("file %s reply %d bytes %ld\n", to.c_str(), reply, bytes);
        std::fflush(stdout);
        if (reply != 0) ++failed;
    }
    if (quit) link_send(QUIT, nullptr, 0);
    return failed;
}

// A DOS path of the request as a host path under the directory.
std::string host_path(const std::string& root, std::string dos) {
    if (dos.size() >= 2 && dos[1] == ':') dos = dos.substr(2);
    for (char& c : dos)
        if (c == '\\') c = '/';
    while (!dos.empty() && dos[0] == '/') dos.erase(0, 1);
    return root + "/" + dos;
}

int send_reply(int16_t code) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(static_cast<uint16_t>(code) >> 8)};
    return link_send(REPLY, bytes, 2);
}

int receive_files(const std::string& root, long wanted) {
    FILE* open_file = nullptr;
    std::string open_name;
    long bytes = 0, closed = 0;
    for (;;) {
        uint16_t type = 0;
        std::vector<uint8_t> data;
        if (link_receive(type, data) != 0) continue;
        const std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
        switch (type) {
        case OPEN:
            if (open_file) std::fclose(open_file);
            open_name = text;
            open_file = std::fopen(host_path(root, text).c_str(), "wb");
            bytes = 0;
            send_reply(open_file ? 0 : FAILED);
            break;
        case DATA:
            if (open_file) bytes += static_cast<long>(std::fwrite(data.data(), 1, data.size(), open_file));
            break;
        case CLOSE: {
            const bool was_open = open_file != nullptr;
            if (open_file) std::fclose(open_file);
            open_file = nullptr;
            send_reply(was_open ? 0 : FAILED);
            std::printf("closed %s bytes %ld\n", open_name.c_str(), bytes);
            std::fflush(stdout);
            if (was_open && ++closed == wanted) return 0;
            break;
        }
        case DIR_EXISTS: {
            struct stat st;
            const std::string path = host_path(root, text);
            send_reply(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -2);
            break;
        }
        case MAKE_DIR: {
            const std::string path = host_path(root, text);
            int result = 0;
            for (size_t at = root.size() + 1; at != std::string::npos && result == 0;) {
                at = path.find('/', at + 1);
                const std::string prefix = path.substr(0, at);
                if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) result = -2;
            }
            send_reply(static_cast<int16_t>(result));
            break;
        }
        case FILE_EXISTS: {
            struct stat st;
            send_reply(stat(host_path(root, text).c_str(), &st) == 0 ? 0 : FAILED);
            break;
        }
        case QUIT:
            if (open_file) std::fclose(open_file);
            return 0;
        default: break;
        }
    }
}

// ---- The bare interlock ---------------------------------------------------------

// Nothing but the load of the other's strobe: no naps, no system calls.
void bare_wait(unsigned level) {
    while ((load8(other + CONTROL_AT) & 1u) != level) {
    }
}

void bare_store(size_t at, unsigned v) {
    std::atomic_ref<uint8_t>(shm[at]).store(static_cast<uint8_t>(v), std::memory_order_release);
}

double bare(bool sending, long bytes) {
    // The receiving side shows 0x0A while it waits; the sending side starts
    // the clock once it sees it.
    if (!sending) drive_data(0x0A);
    while (sending && nibble_of(read_lines()) != 0x0A) {
    }
    const double start = now_s();
    for (long i = 0; i < bytes; ++i) {
        const unsigned byte = static_cast<unsigned>(i * 7) & 0xFF;
        if (sending) {
            bare_store(own + DATA_AT, byte & 0x0F);
            bare_store(own + CONTROL_AT, 1);
            bare_wait(1);
            bare_store(own + DATA_AT, byte >> 4);
            bare_store(own + CONTROL_AT, 0);
            bare_wait(0);
        } else {
            bare_wait(1);
            bare_store(own + CONTROL_AT, 1);
            bare_wait(0);
            bare_store(own + CONTROL_AT, 0);
        }
    }
    return now_s() - start;
}

void on_signal(int) {
    unplug();
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    // A line at a time, so that what was done survives a kill by a time limit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string cable = "kopel", mode, target, dir;
    bool quit = false;
    long files_wanted = -1, bytes = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--cable=", 0) == 0) cable = arg.substr(8);
        else if (arg == "--quit") quit = true;
        else if (arg.rfind("--target=", 0) == 0) target = arg.substr(9);
        else if (arg.rfind("--files=", 0) == 0) files_wanted = std::atol(arg.c_str() + 8);
        else if (arg.rfind("--access-ns=", 0) == 0) access_ns = std::atol(arg.c_str() + 12);
        else if (arg.rfind("--nap-every=", 0) == 0) nap_every = std::atol(arg.c_str() + 12);
        else if (arg.rfind("--nap-ms=", 0) == 0) nap_ms = std::atol(arg.c_str() + 9);
        else if (mode.empty()) mode = arg;
        else if (mode == "receive" && dir.empty()) dir = arg;
        else if (mode.rfind("bare-", 0) == 0) bytes = std::atol(arg.c_str());
        else files.push_back(arg);
    }
    if (mode != "send" && mode != "receive" && mode != "bare-send" && mode != "bare-receive") {
        std::fprintf(stderr, "usage: strict_peer --cable=NAME send|receive|bare-send|bare-receive ...\n");
        return 2;
    }
    if (!plug(cable)) {
        std::fprintf(stderr, "strict_peer: cannot plug into cable %s\n", cable.c_str());
        return 2;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    int status = 0;
    const double start = now_s();
    if (mode == "send") status = send_files(files, target, quit) ? 1 : 0;
    else if (mode == "receive") status = receive_files(dir, files_wanted);
    else {
        const double seconds = bare(mode == "bare-send", bytes);
        std::printf("bare %ld bytes %.3f s %.3f MB/s\n", bytes, seconds, bytes / seconds / 1e6);
    }
    if (mode == "send" || mode == "receive")
        std::printf("counts frames %ld repeats %ld timeouts %ld damaged %ld clashes %ld handshakes %ld "
                    "longest_ms %.0f over_1s %ld slow_turns %ld seconds %.3f\n",
                    counts.frames, counts.repeats, counts.timeouts, counts.damaged, counts.clashes,
                    counts.handshakes, counts.longest * 1000, counts.over_1s, counts.slow_turns, now_s() - start);
    unplug();
    return status;
}
