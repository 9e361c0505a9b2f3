#!/usr/bin/env python3
"""Writes the URL fuzzer's seed corpus (the suite's inputs) into the directory given."""
import json, os, sys

data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "wpt-url")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
n = 0
for name in ("urltestdata.json", "toascii.json", "IdnaTestV2.json"):
    with open(os.path.join(data, name), encoding="utf-8", errors="surrogatepass") as f:
        cases = json.load(f)
    for c in cases:
        if not isinstance(c, dict):
            continue
        text = c["input"] if name == "urltestdata.json" else "https://" + c["input"] + "/x"
        with open(os.path.join(out, "seed%05d" % n), "wb") as f:
            f.write(text.encode("utf-8", errors="replace"))
        n += 1
print(n, "seeds written to", out)
