"""Steps several journeys share, each done the way a person does it."""

from . import ui


def import_files(j, folder, names):
    """Ctrl+I, the folder typed into the file dialog, then the names in one
    go; waits until the library holds them all and gives the assets."""
    before = len(j.media()["media"])
    j.key("ctrl+i")
    j.wait_window("Import Media")
    j.type(folder.rstrip("/") + "/")
    j.key("Return")
    j.wait_still(quiet=0.3)
    j.type(" ".join('"%s"' % n for n in names))
    j.key("Return")
    j.wait_window_gone("Import Media")

    def imported():
        assets = j.media()["media"]
        return assets if len(assets) == before + len(names) else None
    return j.wait_for(imported, 30, "%d assets in the library" % (before + len(names)))


def screen(j, cells=None):
    """A settled grab with the lanes and, when cells is given, the library's
    picture blocks once that many show: (grab, lanes, cells)."""
    def found():
        g = j.wait_still(quiet=0.3)
        lanes = ui.lanes(g)
        if not lanes:
            return None
        if cells is None:
            return g, lanes, []
        blocks = ui.library_cells(g, ui.library_region(g, lanes))
        return (g, lanes, blocks) if len(blocks) == cells else None
    return j.wait_for(found, 30, "the timeline's lanes%s" % (" and %d library cells" % cells if cells else ""))


def track_index(timeline, name):
    for t in timeline["tracks"]:
        if t["name"] == name:
            return t["index"]
    raise AssertionError("no lane named %s in %s" % (name, [t["name"] for t in timeline["tracks"]]))


def clips_named(timeline, name):
    """(track index, clip) of every clip of that name (a clip made from a
    library item is named after it)."""
    return [(t["index"], c) for t in timeline["tracks"] for c in t["clips"] if c.get("name") == name]


def open_agent_panel(j):
    """The agent toggle beside the export button in the title bar, clicked
    once the window is still; gives the title bar's buttons (export, agent
    toggle)."""
    g = j.wait_still()
    buttons = ui.title_bar_buttons(g)
    j.check(len(buttons) >= 2, "no agent toggle beside the export button in the title bar")
    j.click(*buttons[1])
    return buttons
