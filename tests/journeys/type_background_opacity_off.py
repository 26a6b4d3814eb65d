#!/usr/bin/env python3
"""A title with a red label behind it, selected on the timeline; in the
inspector's text tab the person types the BG Opacity down to 0.01 and
presses Return: the label goes from the preview and its row hides. The
keys that follow stay where the person was typing: a "0" and Return do
not set the text's Opacity (the word stays drawn in the preview)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, ui  # noqa: E402


def red(c):
    return c[0] >= 80 and c[1] < 40 and c[2] < 40


def white(c):
    return min(c) > 200


def main(j):
    j.start_app()
    g = j.grab()
    preview = tuple(ui.preview_box(g, ui.lanes(g)))   # black while nothing is on the timeline

    def picture(g, predicate):
        return g.screen_crop(*preview).count(predicate)

    added = j.tool("add_text", text="Hello", start_frame=0, duration_frames=90)
    j.check(added.get("ok"), "add_text answered %r" % added)
    styled = j.tool("set_text_properties", clip_id=added["clip_id"], background_color="#ff0000", background_opacity=0.5)
    j.check(styled.get("ok"), "set_text_properties answered %r" % styled)

    g = j.wait_still()
    lanes = ui.lanes(g)
    spans = j.wait_for(lambda: ui.clip_spans(j.grab(), lanes[0]), 20, "the title's clip on the top lane")
    j.click((spans[0][0] + spans[0][1]) // 2, lanes[0].mid)
    j.wait_still()
    label = j.wait_for(lambda: j.find_text("Inspector", region=(900, 0, 540, 200)), 20, "the inspector's header")
    inspector = (label[0][0] - 12, 0, j.size[0] - (label[0][0] - 12), lanes[0].top - 100)
    tabs = j.wait_for(lambda: ui.library_tabs(j.grab(), inspector), 20, "the inspector's tab strip")
    j.click(*tabs[4])                                 # the text tab ("Aa"), the last of five
    found = j.wait_for(lambda: j.find_text("BG Opacity", region=inspector), 20, "the BG Opacity row in the text tab")
    g = j.shot("text-tab")
    j.check(picture(g, red) > 200,
            "no red label behind the title in the preview (see the text-tab grab)")
    ink = picture(g, white)
    j.check(ink > 100, "the title's word is not drawn in the preview (see the text-tab grab)")

    # The row's value sits at the right end of the row.
    lx, ly, lw, lh = found[0]
    j.click(inspector[0] + inspector[2] - 40, ly + lh // 2)
    j.key("ctrl+a")
    j.type("0.01")
    j.key("Return")
    j.wait_for(lambda: not j.find_text("BG Opacity", region=inspector), 20, "the BG Opacity row hidden at 0.01")
    g = j.shot("background-off")
    j.check(picture(g, red) < 50,
            "the red label still shows in the preview at a typed BG Opacity of 0.01 (see the background-off grab)")

    j.type("0")
    j.key("Return")
    g = j.wait_still()
    j.save(g, "after-more-keys")
    now = picture(g, white)
    j.check(now > ink // 2, "a \"0\" and Return typed after the BG Opacity faded the title from the preview (%d white "
            "pixels of %d): the keys went on into its Opacity (see the after-more-keys grab)" % (now, ink))


if __name__ == "__main__":
    Journey.main("type_background_opacity_off", main)
