#!/usr/bin/env python3
"""Makes a game-sized zlib UE4 pak (version 3, 64 KiB blocks) for bench/game_sized_pak.sh.

  make_game_sized_pak.py OUTDIR --size-mib N --entries N [--seed S] --ue4pak DIR

The item tables, their headers and the small files come from DIR/make_ue4_pak.py (its
407 entries, same seed); the rest is filler under ShadowTrackerExtra/Content/Paks/Bulk/
until the pak holds `entries` entries and is at least `size-mib` MiB. Filler is made of
64 KiB blocks, half random bytes (zlib stores them), half bytes of a 16-symbol alphabet
(zlib halves them), so that packing, unpacking and re-importing pay a realistic zlib
cost; file sizes are spread log-normally. Everything follows from the seed.

Writes OUTDIR/game.pak, OUTDIR/ids-ItemTable.txt, OUTDIR/ids-AvatarItemTable.txt and,
last, OUTDIR/done (so that a half-made folder is never taken for a finished one).
"""
import argparse
import random
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

BLOCK = 64 * 1024
BULK = "ShadowTrackerExtra/Content/Paks/Bulk"


def filler_block(rnd, alphabet_table):
    data = rnd.randbytes(BLOCK)
    if rnd.random() < 0.5:
        return data
    return data.translate(alphabet_table)


def write_filler(path, size, rnd, alphabet_table):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            block = filler_block(rnd, alphabet_table)
            out.write(block[:left])
            left -= min(left, BLOCK)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--size-mib", type=int, required=True)
    ap.add_argument("--entries", type=int, required=True)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--ue4pak", required=True)
    a = ap.parse_args()
    out = Path(a.out)
    ue4 = Path(a.ue4pak)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)

    # the tables and small files, as the tests' paks hold them
    subprocess.run([sys.executable, str(ue4 / "make_ue4_pak.py"), str(out), "--kinds", "v3",
                    "--seed", str(a.seed)], check=True, stdout=subprocess.DEVNULL)
    (out / "v3.pak").unlink()
    tree = out / "tree"
    base_files = [p for p in tree.rglob("*") if p.is_file()]
    base_bytes = sum(p.stat().st_size for p in base_files)
    count = a.entries - len(base_files)
    if count < 1:
        sys.exit(f"--entries must exceed the {len(base_files)} entries of the tables' tree")

    rnd = random.Random(a.seed * 1000003 + a.size_mib * 7919 + a.entries)
    # 16 symbols, none of them "/" or a digit: filler never looks like a table's names
    symbols = bytes(b for b in rnd.sample(range(256), 40) if b != ord("/") and not 48 <= b <= 57)[:16]
    alphabet_table = bytes(symbols[b & 15] for b in range(256))

    # how much zlib (level 6, as the packer) keeps of this filler, from a sample of it
    sample_rnd = random.Random(a.seed)
    kept = sum(len(zlib.compress(filler_block(sample_rnd, alphabet_table))) for _ in range(64)) / (64 * BLOCK)
    target = a.size_mib * 1024 * 1024
    filler_bytes = int((target - base_bytes * 0.8) / kept * 1.02) + BLOCK
    weights = [rnd.lognormvariate(0, 1.5) for _ in range(count)]
    total_weight = sum(weights)
    sizes = [max(512, int(w / total_weight * filler_bytes)) for w in weights]
    folders = ["Textures", "Meshes", "Sounds", "Maps", "Effects", "Anims", "UI", "Weapons"]
    for n, size in enumerate(sizes):
        folder = folders[n % len(folders)]
        ext = (".ubulk", ".uexp", ".uasset")[n % 3]
        write_filler(tree / BULK / folder / f"{n // 100:03d}" / f"Bulk_{n:05d}{ext}", size, rnd, alphabet_table)

    pak = (out / "game.pak").resolve()
    subprocess.run([sys.executable, str(ue4 / "u4pak.py"), "pack", "--archive-version", "3", "-z",
                    "--mount-point", "../../../", str(pak), "ShadowTrackerExtra", "Engine"],
                   cwd=tree, check=True)
    shutil.rmtree(tree)
    size = pak.stat().st_size
    if size < target:
        sys.exit(f"the pak came out {size} bytes, under the {target} asked for")
    (out / "done").write_text(f"{size} bytes, {a.entries} entries\n")
    print(f"game.pak: {size} bytes ({size / 2**20:.1f} MiB), {a.entries} entries")


if __name__ == "__main__":
    main()
