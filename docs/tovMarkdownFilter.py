#!/usr/bin/env python3
"""Doxygen's input filter of the Markdown pages (the README, docs/*.md): gives every heading the
anchor GitHub gives it ("## Why did my plug-in not load?" is #why-did-my-plug-in-not-load), so
that the pages' links to their own sections work in the reference as on GitHub, and makes the
links between the pages and to their pictures name the files as Doxygen knows them."""
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")


def slug(text):
    text = re.sub(r"[`*_]", "", text.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def page_name(path):
    return re.sub(r"\.md$", "", path.replace("\\", "/").split("/")[-1]).lower()


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fenced = False
    out = []
    first = True
    for line in lines:
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            heading = re.match(r"^(#{1,6}) (.*?)\s*$", line)
            if heading and "{#" not in line:
                # A page's title names the page after its file (the README's is the main page).
                if first and len(heading.group(1)) == 1:
                    if not path.endswith("README.md"):
                        line = f"{line} {{#{page_name(path)}}}"
                else:
                    line = f"{heading.group(1)} {heading.group(2)} {{#{slug(heading.group(2))}}}"
                first = False
            # Pictures by their names (IMAGE_PATH), pages by theirs, sections by their anchors.
            line = re.sub(r"\]\((?:\.\./)?docs/([^)#]+\.(?:png|svg))\)", r"](\1)", line)
            line = re.sub(r"\]\((?:\.\./|docs/)?([A-Za-z]+\.md)#([^)]+)\)", r"](#\2)", line)
            # (a link to a section of another page goes to the anchor, which is unique across them)
            line = re.sub(r"\]\((?:\.\./|docs/)?([A-Za-z]+)\.md\)", lambda m: f"](#{page_name(m.group(1))})", line)
        out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
