"""The servers bench/all/run starts itself, beside the stack: the standalone
builds (the suite's VolleonService.standalone and gSOAP's threads) and the
loopback TCP floor, each on a port the system chooses, which it names on
standard error as it starts ("... serving http://127.0.0.1:PORT/ ...").
Each is stopped by its own pid."""

import os
import re
import signal
import subprocess
import tempfile
import time

SERVING = re.compile(r"serving https?://[^ ]*:(\d+)/")


class Server:
    def __init__(self, name, argv, env=None):
        self.name = name
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.err)
        self.port = self._wait_for_port()

    def _wait_for_port(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            self.err.seek(0)
            m = SERVING.search(self.err.read().decode("utf-8", "replace"))
            if m:
                return int(m.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        self.stop()
        raise RuntimeError(f"{self.name} did not start:\n{self.said()}")

    def said(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")[-2000:]

    def worker_pids(self):
        """The pids of its worker processes (itself when it has none)."""
        path = f"/proc/{self.process.pid}/task/{self.process.pid}/children"
        try:
            with open(path) as f:
                children = [int(p) for p in f.read().split()]
        except OSError:
            children = []
        return children or [self.process.pid]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.err.close()


def peak_memory_kib(pid):
    """A process's peak resident memory so far (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmHWM for process {pid}")


def start(build, kind, processes):
    """One server: "standalone" (the suite's), "gsoap" or "floor", in that
    many worker processes (gSOAP's: threads)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KALVOR_STANDALONE_")}
    if kind == "standalone":
        env.update(KALVOR_STANDALONE_PORT="0", KALVOR_STANDALONE_WORKERS=str(processes))
        argv = [os.path.join(build, "standalone-bin", "VolleonService.standalone")]
    elif kind == "gsoap":
        argv = [os.path.join(build, "bin", "gsoap_volleon_standalone"), "0", str(processes)]
    else:
        argv = [os.path.join(build, "bin", "tcp_echo"), "0", str(processes)]
    return Server(kind, argv, env)
