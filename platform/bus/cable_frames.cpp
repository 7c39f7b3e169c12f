// Frames handed over whole beside the levels: each end offers the frames
// it sends in its own box of the frame file, and takes the other end's
// offers from that end's box.  The state word decides every race (see
// FRAME_MAGIC in cable_internal.h): an offer is taken once, or taken back,
// never both.
#include "platform/bus/cable_frames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bus/cable_internal.h"

namespace vcable {

namespace {

constexpr uint64_t PHASE_BITS = 3;
constexpr int VERDICT_SHIFT = 16;
constexpr int NUMBER_SHIFT = 32;

uint64_t number_of(uint64_t state) { return state >> NUMBER_SHIFT; }
int phase_of(uint64_t state) { return static_cast<int>(state & PHASE_BITS); }

// The check of an offer: a hash of its number, type, length and data,
// FNV-1a taken a 64-bit word at a time (the data's last bytes one by one).
uint64_t offer_check(uint64_t number, uint16_t type, uint16_t length, const uint8_t* data) {
    constexpr uint64_t PRIME = 1099511628211ULL;
    uint64_t h = 1469598103934665603ULL;
    h = (h ^ number) * PRIME;
    h = (h ^ (static_cast<uint64_t>(type) | static_cast<uint64_t>(length) << 16)) * PRIME;
    uint16_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        h = (h ^ word) * PRIME;
        h ^= h >> 32;
    }
    for (; i < length; ++i) h = (h ^ data[i]) * PRIME;
    return h;
}

// Whether the other end's box shows an offer to take: offered, its number
// moved on from the last offer taken, and not one already refused.
bool fresh_offer(uint64_t state) {
    if (phase_of(state) != FRAME_OFFERED || state == cable.refused) return false;
    const auto number = static_cast<uint32_t>(number_of(state));
    return !cable.took_any || static_cast<int32_t>(number - cable.last_taken) > 0;
}

// ---- The frame file -------------------------------------------------------------

std::string frame_file_path() { return cable.path + ".frames"; }

uint64_t new_id() {
    uint64_t id = 0;
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
        id = static_cast<uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid());
    return id ? id : 1;
}

// Makes a complete frame file under another name and puts it into place:
// beside one that may appear meanwhile (link), or over one that cannot
// serve (rename).  True when the name then leads to a complete file.
bool make_frame_file(const std::string& path, mode_t mode, bool replace) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    uint8_t header[FRAME_HEADER] = {};
    std::memcpy(header, FRAME_MAGIC, sizeof FRAME_MAGIC);
    std::memcpy(header + sizeof FRAME_MAGIC, &FRAME_LAYOUT_VERSION, sizeof FRAME_LAYOUT_VERSION);
    const uint64_t id = new_id();
    std::memcpy(header + FRAME_FILE_ID, &id, sizeof id);
    bool ok = fchmod(fd, mode) == 0 && write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
              ftruncate(fd, static_cast<off_t>(FRAME_FILE_SIZE)) == 0;
    close(fd);
    if (ok) ok = replace ? rename(temp.c_str(), path.c_str()) == 0
                         : link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    unlink(temp.c_str());
    return ok;
}

// The open frame file when it can serve: a regular file of its size with
// the header of this layout (and, for a cable of this user's own, this
// user's); else -1.
int open_sound(const std::string& path, bool own_cable) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    uint8_t head[12];
    uint32_t version = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(FRAME_FILE_SIZE) &&
        (!own_cable || st.st_uid == geteuid()) && pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
        std::memcpy(&version, head + sizeof FRAME_MAGIC, sizeof version);
        if (std::memcmp(head, FRAME_MAGIC, sizeof FRAME_MAGIC) == 0 && version == FRAME_LAYOUT_VERSION) return fd;
    }
    close(fd);
    return -1;
}

bool other_passes_frames() {
    const size_t other = END_OFFSET[1 - cable.end];
    return load32(other + PID) != 0 && load8(other + FRAMES) != 0;
}

// ---- The frame path -------------------------------------------------------------

// True when the port is the one plugged into the cable and this program
// passes frames.
bool here(uint16_t port) {
    return cable.boxes && !cable_cut && printer_register(port).slot == cable.slot;
}

size_t own_box() { return BOX_OFFSET[cable.end]; }
size_t other_box() { return BOX_OFFSET[1 - cable.end]; }

// The other end is told that this one offered or answered a frame: its
// reads see the news change, and a sleep on this end ends.
void tell_other() {
    const size_t own = END_OFFSET[cable.end];
    store8_signalled(own + FRAME_NEWS, static_cast<uint8_t>(load8(own + FRAME_NEWS) + 1));
    wake_other(own);
    // An exchange under way, as a port write tells: this end's reads are
    // not slowed down as on an idle port, nor its keyboard polls as for a
    // program that waits for the user.
    cable.idle[cable.slot].unchanged = 0;
    cable.idle[cable.slot].fresh = true;
    platform_port_written = true;
}

// The frame file is opened when it is first of use: by a sender for whom
// frames go faster whole, and by the other end once it sees that one pass
// frames.  Where it cannot serve, not again while plugged in.
bool mapped(uint16_t port) {
    if (!cable.frames || cable_cut || !cable.shm || printer_register(port).slot != cable.slot) return false;
    if (!cable.boxes && !cable.frames_failed && !frames_start()) cable.frames_failed = true;
    return cable.boxes != nullptr;
}

bool frames_open(uint16_t port) {
    if (!cable.frames || !cable.shm || !other_passes_frames() || !mapped(port)) return false;
    return load64(cable.shm, FRAMES_ID[1 - cable.end]) == cable.frames_id;
}

// Two programs that spin on one processor, this one pinned there (or on a
// machine of one), as the processor bytes showed at the last look: each
// level waits for a hand-over there.  Elsewhere the levels run at the
// speed of the reads, and are kept.
bool frames_faster(uint16_t port) { return cable.frames && cable.shared && cable.pinned && mapped(port); }

bool frames_offer(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length) {
    if (!here(port) || length > BOX_DATA_MAX) return false;
    uint8_t* const box = cable.boxes + own_box();
    // The frame of the last offer again, its answer never seen (lost with
    // a box written over, or the wait for it ended): offered under the same
    // number, so that an end that took it already answers it again instead
    // of taking it twice.
    uint64_t number = cable.offers;
    uint64_t check = offer_check(number, type, length, data);
    if (cable.offer_answered || check != cable.offer_sum) {
        number = ++cable.offers;
        check = offer_check(number, type, length, data);
    }
    cable.offer_sum = check;
    cable.offer_answered = false;
    std::memcpy(box + BOX_TYPE, &type, sizeof type);
    std::memcpy(box + BOX_LENGTH, &length, sizeof length);
    if (length) std::memcpy(box + BOX_DATA, data, length);
    std::memcpy(box + BOX_CHECK, &check, sizeof check);
    store64(box, BOX_STATE, (number << NUMBER_SHIFT) | static_cast<uint64_t>(FRAME_OFFERED));
    tell_other();
    return true;
}

int frames_offered(uint16_t port, uint16_t* verdict) {
    if (!here(port)) return 0;
    const uint64_t state = load64(cable.boxes, own_box() + BOX_STATE);
    // A state of another offer than this end's last is no answer to it:
    // the box was written over, and the offer waits for an answer that
    // will not come, as long as the link waits for one.
    if (number_of(state) != cable.offers) return FRAME_TAKEN;
    const int phase = phase_of(state);
    if (phase == FRAME_ANSWERED) {
        cable.offer_answered = true;
        if (verdict) *verdict = static_cast<uint16_t>(state >> VERDICT_SHIFT);
    }
    return phase;
}

bool frames_withdraw(uint16_t port) {
    if (!here(port)) return true;
    const size_t at_state = own_box() + BOX_STATE;
    const uint64_t state = load64(cable.boxes, at_state);
    if (phase_of(state) != FRAME_OFFERED || number_of(state) != cable.offers) return false;
    return cas64(cable.boxes, at_state, state, number_of(state) << NUMBER_SHIFT);
}

// The frame of the offer in the other end's box, read as its check vouches
// for it; false when the box holds no such frame.
bool read_offer(uint64_t state, uint16_t* type, uint16_t* length, uint8_t* frame, uint64_t* sum) {
    const uint8_t* const box = cable.boxes + other_box();
    uint64_t check = 0;
    std::memcpy(type, box + BOX_TYPE, sizeof *type);
    std::memcpy(length, box + BOX_LENGTH, sizeof *length);
    std::memcpy(&check, box + BOX_CHECK, sizeof check);
    if (*length > BOX_DATA_MAX) return false;
    if (*length) std::memcpy(frame, box + BOX_DATA, *length);
    *sum = check;
    return offer_check(number_of(state), *type, *length, frame) == check;
}

// An offer of the frame taken last, under its number again (its answer
// was lost): answered again as it was, never taken twice.
// True when the box shows such an offer.
bool answer_again(uint64_t state) {
    // Only a frame that was taken whole (answered 0): one refused is
    // taken anew, as its end sends it again.
    if (!cable.took_any || cable.taken_verdict != 0 || phase_of(state) != FRAME_OFFERED ||
        static_cast<uint32_t>(number_of(state)) != cable.last_taken)
        return false;
    uint16_t type = 0, length = 0;
    uint64_t sum = 0;
    uint8_t frame[BOX_DATA_MAX];
    if (!read_offer(state, &type, &length, frame, &sum) || sum != cable.taken_sum) return false;
    const uint64_t answered = (number_of(state) << NUMBER_SHIFT) |
                              (static_cast<uint64_t>(cable.taken_verdict) << VERDICT_SHIFT) |
                              static_cast<uint64_t>(FRAME_ANSWERED);
    if (cas64(cable.boxes, other_box() + BOX_STATE, state, answered)) tell_other();
    return true;
}

bool frames_waiting(uint16_t port) {
    if (!frames_open(port)) return false;
    const uint64_t state = load64(cable.boxes, other_box() + BOX_STATE);
    return !answer_again(state) && fresh_offer(state);
}

bool frames_take(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity) {
    if (!here(port)) return false;
    uint8_t* const box = cable.boxes + other_box();
    const uint64_t state = load64(box, BOX_STATE);
    if (answer_again(state) || !fresh_offer(state)) return false;
    // The frame as the offer's check vouches for it, read before the offer
    // is taken: a box written over by anything but its end (or an offer
    // being replaced meanwhile) fails the check, and is not taken.
    uint16_t offered_type = 0, offered_length = 0;
    uint64_t check = 0;
    uint8_t frame[BOX_DATA_MAX];
    if (!read_offer(state, &offered_type, &offered_length, frame, &check)) {
        cable.refused = state;
        return false;
    }
    const uint64_t taken = (state & ~PHASE_BITS) | static_cast<uint64_t>(FRAME_TAKEN);
    if (!cas64(box, BOX_STATE, state, taken)) return false;
    // Taken: the other end leaves the frame alone until it is answered.
    *type = offered_type;
    *length = offered_length;
    const size_t kept = std::min<size_t>(offered_length, capacity);
    if (kept) std::memcpy(data, frame, kept);
    cable.taken = taken;
    cable.took_any = true;
    cable.last_taken = static_cast<uint32_t>(number_of(state));
    cable.taken_sum = check;
    cable.taken_verdict = 0;
    return true;
}

void frames_answer(uint16_t port, uint16_t verdict) {
    if (!here(port)) return;
    const uint64_t answered = (number_of(cable.taken) << NUMBER_SHIFT) |
                              (static_cast<uint64_t>(verdict) << VERDICT_SHIFT) |
                              static_cast<uint64_t>(FRAME_ANSWERED);
    cable.taken_verdict = verdict;
    // A box emptied meanwhile (a new program on that end) is left so.
    if (cas64(cable.boxes, other_box() + BOX_STATE, cable.taken, answered)) tell_other();
    cable.taken = 0;
}

// Empties this end's box, keeping its count of offers (for the next
// program on this end, which goes on from it).
void box_reset() { store64(cable.boxes, own_box() + BOX_STATE, static_cast<uint64_t>(cable.offers) << NUMBER_SHIFT); }

}  // namespace

bool frames_start() {
    if (cable.boxes) return true;
    if (!cable.shm || cable.end < 0 || cable.fd < 0) return false;
    struct stat cable_stat;
    if (fstat(cable.fd, &cable_stat) != 0) return false;
    // Made as the cable's file was: for this user alone, or shared.
    const bool own_cable = (cable_stat.st_mode & 077) == 0;
    const std::string path = frame_file_path();
    int fd = open_sound(path, own_cable);
    if (fd < 0) {
        // None yet, or one that cannot serve: the latter is replaced only
        // while nobody on the other end passes frames in it.
        const bool exists = access(path.c_str(), F_OK) == 0;
        if (exists && other_passes_frames()) return false;
        if (!make_frame_file(path, cable_stat.st_mode & 0666, exists)) return false;
        fd = open_sound(path, own_cable);
        if (fd < 0) return false;
    }
    void* map = mmap(nullptr, FRAME_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    cable.boxes = static_cast<uint8_t*>(map);
    cable.frames_id = load64(cable.boxes, FRAME_FILE_ID);
    cable.took_any = false;
    cable.refused = 0;
    cable.offer_answered = true;
    cable.offers = static_cast<uint32_t>(number_of(load64(cable.boxes, own_box() + BOX_STATE)));
    box_reset();
    store64(cable.shm, FRAMES_ID[cable.end], cable.frames_id);
    store8(END_OFFSET[cable.end] + FRAMES, 1);
    return true;
}

void frames_stop(bool give_back) {
    if (!cable.boxes) return;
    if (give_back && cable.shm && cable.end >= 0) {
        store8(END_OFFSET[cable.end] + FRAMES, 0);
        store64(cable.shm, FRAMES_ID[cable.end], 0);
        box_reset();
    }
    munmap(cable.boxes, FRAME_FILE_SIZE);
    cable.boxes = nullptr;
    cable.frames_id = 0;
}

const FramePath cable_frame_path = {frames_open,     frames_faster, frames_offer, frames_offered,
                                    frames_withdraw, frames_waiting, frames_take,  frames_answer};

}  // namespace vcable
