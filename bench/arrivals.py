"""What a receiver has under way in a directory, for the benchmarks that
time transfers from the receiving side."""
import os


def is_temporary(name):
    """A receiver's temporary name: no file that has arrived."""
    return name.startswith(".kopel-")


def receiving_unnamed(pid, recv):
    """Whether the receiver PID writes a file in RECV that has no name yet:
    a new file takes its name only when whole, and until then shows only
    as one of the receiver's open files."""
    fds = "/proc/%s/fd" % pid
    try:
        names = os.listdir(fds)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fds, name)).startswith(recv + "/#"):
                return True
        except OSError:
            pass
    return False
