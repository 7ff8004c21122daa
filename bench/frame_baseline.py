#!/usr/bin/env python3
"""frame_bench against its recorded baseline, bench/frame_baseline.json, or against another build
of it: the next regression of a frame's cost shows as a benchmark slower than the reference.

Usage: bench/frame_baseline.py --bench build/bench/frame_bench [--runs 5] [--tolerance 0.2]
       bench/frame_baseline.py --bench build/bench/frame_bench --against OTHER/bench/frame_bench
       bench/frame_baseline.py --bench build/bench/frame_bench --record

Runs the benchmark program `--runs` times and keeps each benchmark's fastest run (the one least
disturbed by whatever else the machine does), then prints it beside the baseline and exits with
status 1 when one is slower by more than the tolerance. With --record it writes the baseline
instead; record on the machine the baseline is meant for, when it is quiet, and say in the commit
what changed. A busy machine moves every figure by a third or more; there, --against runs the two
programs in turn, each run of one right after a run of the other, and compares them with each
other (a build of the commit before a change, say): both see the same machine."""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys

BASELINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_baseline.json")


def run_once(bench, min_time):
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_min_time={min_time}"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b:
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            times[b["name"]] = b["real_time"] * scale
    return times


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bench", required=True, help="the frame_bench program")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.5, help="seconds per benchmark and run")
    ap.add_argument("--tolerance", type=float, default=0.2,
                    help="how much slower than the baseline still passes (0.2: 20 %%)")
    ap.add_argument("--record", action="store_true", help="write the baseline instead")
    ap.add_argument("--against", help="another frame_bench program, run in turn with this one")
    args = ap.parse_args()

    best, other = {}, {}
    for _ in range(args.runs):
        for name, ms in run_once(args.bench, args.min_time).items():
            best[name] = min(ms, best.get(name, ms))
        if args.against:
            for name, ms in run_once(args.against, args.min_time).items():
                other[name] = min(ms, other.get(name, ms))

    if args.record:
        with open(BASELINE, "w") as f:
            json.dump({"recorded": datetime.date.today().isoformat(), "machine": cpu_model(),
                       "runs": args.runs, "ms": {k: round(v, 4) for k, v in sorted(best.items())}},
                      f, indent=2)
            f.write("\n")
        for name, ms in sorted(best.items()):
            print(f"{name:45s} {ms:8.3f} ms")
        print(f"recorded in {BASELINE}")
        return 0

    if args.against:
        baseline = {"ms": other}
        print(f"against {args.against}, in turn on this machine")
    else:
        with open(BASELINE) as f:
            baseline = json.load(f)
        print(f"baseline of {baseline['recorded']} on {baseline['machine']}; this machine: "
              f"{cpu_model()}")
    print(f"{'benchmark':45s} {'reference':>10s} {'now':>10s} {'ratio':>7s}")
    slower = []
    for name, ms in sorted(best.items()):
        was = baseline["ms"].get(name)
        if was is None:
            print(f"{name:45s} {'-':>10s} {ms:7.3f} ms   (new)")
            continue
        ratio = ms / was
        flag = "  SLOWER" if ratio > 1 + args.tolerance else ""
        print(f"{name:45s} {was:7.3f} ms {ms:7.3f} ms {ratio:7.2f}{flag}")
        if flag:
            slower.append(name)
    for name in sorted(set(baseline["ms"]) - set(best)):
        print(f"{name:45s} only in the reference")
    if slower:
        print(f"slower than the reference by more than {args.tolerance:.0%}: {', '.join(slower)}")
        return 1
    print(f"no benchmark slower than the reference by more than {args.tolerance:.0%}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
