#!/usr/bin/env python3
"""Reads an HTML report with a real HTML5 parser, which fails on any parse
error, and parses every inline SVG of it on its own as XML. Prints what the
page holds as one JSON object:

  svgs        the number of SVG pictures, each well-formed XML
  recordings  per recording section: its timeline items (kind, status, file),
              the label texts of its timeline, the number of gaps drawn on it, the sum of its histogram's
              bars, its files (name text, status) and its waveform strips
              (file, time, focus sample, the symbols written under it, the x of
              each symbol label, and per low run drawn whether it is one
              that did not fit), and per file row its cells by column
              (text, and the title of a shortened value)
  title       the page's title
  linkparts   per link to a file, the pieces its text may break between
  scripts     elements that would load or run anything: script, img, link,
              object, embed, iframe, any src, and any href that leaves the
              page's own folder tree by a scheme or an absolute address
  links       the targets of the page's links to files beside it (relative
              paths, percent-decoded)

Exit status 1 with the message on standard error when the page does not
parse.
"""
import json
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import html5lib

SVG = "{http://www.w3.org/2000/svg}"
XHTML = "{http://www.w3.org/1999/xhtml}"


def classes(el):
    return el.get("class", "").split()


def text(el):
    return "".join(el.itertext())


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    parser = html5lib.HTMLParser(strict=True, tree=html5lib.getTreeBuilder("etree"))
    try:
        doc = parser.parse(raw, transport_encoding="utf-8")
    except Exception as e:  # html5lib raises ParseError with the position
        print(f"HTML5 parse error: {e}", file=sys.stderr)
        return 1

    page = raw.decode("utf-8")
    svgs = re.findall(r"<svg\b.*?</svg>", page, flags=re.S)
    for s in svgs:
        try:
            ET.fromstring(s)
        except ET.ParseError as e:
            print(f"SVG is not well-formed XML: {e}\n{s[:300]}", file=sys.stderr)
            return 1

    loaders = []
    links = []
    linkparts = []
    for el in doc.iter():
        tag = el.tag.split("}")[-1] if isinstance(el.tag, str) else ""
        if tag in ("script", "img", "link", "object", "embed", "iframe"):
            loaders.append(tag)
        if el.get("src") is not None:
            loaders.append(tag + "[src]")
        href = el.get("href")
        if href is None or href.startswith("#"):
            continue
        remote = re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", href) or href.startswith("/")
        if tag == "a" and not remote:
            links.append(urllib.parse.unquote(href))
            linkparts.append([text(p) for p in el if "part" in classes(p)])
        else:
            loaders.append(tag + "[href]")

    recordings = []
    for sec in doc.iter(XHTML + "section"):
        if "recording" not in classes(sec):
            continue
        rec = {"timeline": [], "labels": [], "histogram_sum": 0, "bars": 0, "files": [],
               "strips": [], "bounds": []}
        for svg in sec.iter(SVG + "svg"):
            kind = classes(svg)
            if "timeline" in kind:
                for el in svg.iter(SVG + "rect"):
                    if el.get("data-kind"):
                        rec["timeline"].append([el.get("data-kind"), el.get("data-status"),
                                                int(el.get("data-file"))])
                rec["gaps"] = sum(1 for el in svg.iter(SVG + "rect") if "gap" in classes(el))
                for el in svg.iter(SVG + "text"):
                    if "label" in classes(el):
                        rec["labels"].append(text(el))
            if "histogram" in kind:
                for el in svg.iter(SVG + "rect"):
                    if "bar" in classes(el):
                        rec["histogram_sum"] += int(el.get("data-count"))
                        rec["bars"] += 1
                for el in svg.iter(SVG + "line"):
                    if el.get("data-bound"):
                        rec["bounds"].append([el.get("data-bound"), float(el.get("data-value"))])
        heads = []
        for table in sec.iter(XHTML + "table"):
            if "files" in classes(table):
                heads = [text(th) for th in table.iter(XHTML + "th")]
        rec["rows"] = []
        for tr in sec.iter(XHTML + "tr"):
            if tr.get("data-status"):
                name = [td for td in tr.iter(XHTML + "td") if "name" in classes(td)]
                rec["files"].append([text(name[0]), tr.get("data-status")])
                row = {}
                for head, td in zip(heads, tr.findall(XHTML + "td")):
                    titled = [c.get("title") for c in td.iter() if c.get("title")]
                    row[head] = {"text": text(td), "title": titled[0] if titled else None}
                rec["rows"].append(row)
        for fig in sec.iter(XHTML + "figure"):
            if "wavestrip" not in classes(fig):
                continue
            symbols = "".join(text(t) for t in fig.iter(SVG + "text") if "sym" in classes(t))
            cap = [text(c) for c in fig.iter(XHTML + "figcaption")]
            label_x = [float(t.get("x")) for t in fig.iter(SVG + "text") if "sym" in classes(t)]
            runs = [int("misfit" in classes(r)) for r in fig.iter(SVG + "rect")
                    if "run" in classes(r)]
            rec["strips"].append({"file": int(fig.get("data-file")),
                                  "time": float(fig.get("data-time")),
                                  "sample": int(fig.get("data-sample")),
                                  "symbols": symbols, "caption": cap[0] if cap else "",
                                  "label_x": label_x, "runs": runs})
        recordings.append(rec)

    titles = [text(t) for t in doc.iter(XHTML + "title")]
    print(json.dumps({"svgs": len(svgs), "recordings": recordings, "scripts": loaders,
                      "links": links, "linkparts": linkparts,
                      "title": titles[0] if titles else None}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
