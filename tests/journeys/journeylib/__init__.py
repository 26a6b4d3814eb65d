"""The journeys' harness: the real app on a private X server, driven through
XTest and read back through the tool server and screen grabs."""

from .session import Journey, JourneyFailed, free_port, own_warnings  # noqa: F401
from .image import Image, close, runs  # noqa: F401
