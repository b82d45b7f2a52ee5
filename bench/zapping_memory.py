#!/usr/bin/env python3
"""The page's web process's memory over channel changes between the demo's
playing video channels (e2e.test_long_run's run, with more readings),
against the goal: after CHANGES changes, within 30 MB of its size after 10.
The program renews a web process that has grown (see ProcessRenewal in
ui/browser/page_watch.h): the web processes seen are counted, and the time from
each key to the next stream's request shows what a renewal costs.

Usage (the test build's end-to-end program and hosts):
  VELNARA_E2E_PROGRAM=build/test/e2e-bin/velnara-tv \
  VELNARA_E2E_HOSTS=build/test/demo/velnara-demo-hosts VELNARA_E2E_PAGES=demo/pages \
  VELNARA_E2E_PORT=<the build's port> bench/zapping_memory.py [CHANGES [EVERY]]
EVERY: how often the size is read (in changes; default 100)."""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import test_long_run  # noqa: E402

CHANGES = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
EVERY = int(sys.argv[2]) if len(sys.argv) > 2 else 100


class ZappingMemory(test_long_run.Zapping):
    def test_memory_level_while_zapping(self):
        sizes, pids, times = self.zap(CHANGES, EVERY)
        print("web process RSS, MB, by changes: " +
              ", ".join(f"{c}: {m:.0f}" for c, m in sizes.items()))
        times.sort()
        print(f"web processes seen: {len(pids)}; key to the next stream's request: median "
              f"{times[len(times) // 2] * 1000:.0f} ms, slowest "
              + ", ".join(f"{t * 1000:.0f}" for t in times[-5:]) + " ms")
        growth = sizes[CHANGES] - sizes[10]
        goal = test_long_run.GROWTH_MB
        print(f"after {CHANGES} changes: {growth:+.0f} MB from the size after 10; goal "
              f"{goal} MB: {'met' if growth <= goal else 'NOT met'}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
