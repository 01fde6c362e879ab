#!/usr/bin/env python3
"""Checks of a mounted cue sheet, read from the adapter's description of the disc.

  cue_e2e_check.py toc INFO_JSON CDINFO_OUTPUT [TRACK=LBA ...]
      Compares the full TOC with what cd-info reads from the same sheet (the output of
      `cd-info --no-device-info --cue-file`): each track's start (LBA), its kind (audio
      or data) and the lead-out must agree. A TRACK=LBA argument names a track whose
      start differs by the loader's rules, with the start the adapter must show instead
      (leadout=LBA the same for the lead-out).
      Prints one line per difference and exits 1 when there is any.

  cue_e2e_check.py cdtext INFO_JSON
      Decodes the CD-TEXT packs (checking sequence numbers and CRCs) and prints one line
      per text: pack type in hex, track number, text. Then the size information.

INFO_JSON is the output of `nimbrova-adapter info --drive N`.
"""
import json
import re
import sys


def msf_to_lba(minute, second, frame):
    return (minute * 60 + second) * 75 + frame - 150


def adapter_tracks(info):
    toc = info["fullToc"]
    tracks = {}
    lead_outs = {}
    for d in toc["descriptors"]:
        if 1 <= d["point"] <= 99:
            kind = "data" if d["control"] & 4 else "audio"
            tracks[d["point"]] = (msf_to_lba(d["pmin"], d["psec"], d["pframe"]), kind)
        elif d["point"] == 0xA2:
            lead_outs[d["session"]] = msf_to_lba(d["pmin"], d["psec"], d["pframe"])
    return tracks, lead_outs[toc["lastSession"]]


def cdinfo_tracks(text):
    tracks = {}
    lead_out = None
    for line in text.splitlines():
        m = re.match(r"\s*(\d+): (\d\d):(\d\d):(\d\d)\s+(\d+) (\w+)", line)
        if not m:
            continue
        number, lsn, kind = int(m.group(1)), int(m.group(5)), m.group(6)
        if number == 170:
            lead_out = lsn
        else:
            tracks[number] = (lsn, "audio" if kind == "audio" else "data")
    return tracks, lead_out


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc ^ 0xFFFF


def cdtext(info):
    block = bytes.fromhex(info["cdText"]["hex"])
    length = (block[0] << 8) | block[1]
    if length + 2 != len(block) or (len(block) - 4) % 18:
        print(f"block of {len(block)} bytes with length field {length}")
        return 1
    packs = [block[at:at + 18] for at in range(4, len(block), 18)]
    status = 0
    for sequence, pack in enumerate(packs):
        if pack[2] != sequence:
            print(f"pack {sequence}: sequence number {pack[2]}")
            status = 1
        if (pack[16] << 8 | pack[17]) != crc16(pack[:16]):
            print(f"pack {sequence}: bad CRC")
            status = 1
    size = b"".join(p[4:16] for p in packs if p[0] == 0x8F)
    last_track = size[2]
    # Texts follow each other NUL-terminated; a pack's track byte names the track of the
    # text it opens with. Zeros after a group's last text only fill its last pack.
    for kind in sorted({p[0] for p in packs if p[0] != 0x8F}):
        track = None
        text = bytearray()
        for pack in (p for p in packs if p[0] == kind):
            if track is None:
                track = pack[1]
            for byte in pack[4:16]:
                if byte:
                    text.append(byte)
                    continue
                if track <= last_track:
                    print(f"{kind:02X} {track} {text.decode('latin-1')}")
                track += 1
                text = bytearray()
    print("size " + size.hex())
    return status


def main():
    command = sys.argv[1]
    with open(sys.argv[2]) as f:
        info = json.load(f)
    if command == "cdtext":
        return cdtext(info)
    with open(sys.argv[3]) as f:
        cdinfo = f.read()
    expected_differences = {}
    for arg in sys.argv[4:]:
        track, lba = arg.split("=")
        expected_differences[0 if track == "leadout" else int(track)] = int(lba)

    ours, our_lead_out = adapter_tracks(info)
    theirs, their_lead_out = cdinfo_tracks(cdinfo)
    problems = []
    if not theirs:
        problems.append("cd-info listed no tracks")
    if sorted(ours) != sorted(theirs):
        problems.append(f"tracks {sorted(ours)} against cd-info's {sorted(theirs)}")
    for number in sorted(set(ours) & set(theirs)):
        our_start, our_kind = ours[number]
        their_start, their_kind = theirs[number]
        want = expected_differences.get(number, their_start)
        if number in expected_differences and want == their_start:
            problems.append(f"track {number}: the documented difference is gone")
        if our_start != want:
            problems.append(f"track {number}: starts at {our_start}, cd-info {their_start}, expected {want}")
        if our_kind != their_kind:
            problems.append(f"track {number}: {our_kind}, cd-info {their_kind}")
    want = expected_differences.get(0, their_lead_out)
    if 0 in expected_differences and want == their_lead_out:
        problems.append("lead-out: the documented difference is gone")
    if our_lead_out != want:
        problems.append(f"lead-out {our_lead_out}, cd-info {their_lead_out}, expected {want}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
