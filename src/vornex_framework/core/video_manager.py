"""Video post-processing of the package (stand-in).

``process_videos_with_intro`` is handed the video directory after each feature while recording
is on. This stand-in adds no intro: it only lists the recordings found there.
"""

from __future__ import annotations

import glob
import logging
import os

logger = logging.getLogger(__name__)


def process_videos_with_intro(video_dir: str | os.PathLike[str]) -> list[str]:
    """The paths of the recordings (``*.webm``) in video_dir, sorted; empty when there are none."""
    videos = sorted(glob.glob(os.path.join(glob.escape(os.fspath(video_dir)), "*.webm")))
    logger.debug("Videos en %s: %d (sin intro: post-proceso no disponible)", video_dir, len(videos))
    return videos
