"""Guards on paths taken from configuration."""

from __future__ import annotations

import re

# "scheme://...": a scheme of two letters or more, so that a drive letter (C://fw) is no scheme.
_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]+://")
_NETWORK_SCHEMES = ("smb:", "nfs:", "ftp:", "sftp:", "http:", "https:", "file:", "ssh:")


def is_remote_reference(value: object) -> bool:
    """True when `value` names a URL or a network share rather than a local path."""
    text = str(value).strip()
    if not text:
        return False
    if _URL.match(text):
        return True
    if text.lower().startswith(_NETWORK_SCHEMES):
        return True
    # UNC shares: \\server\share or //server/share.
    return text.startswith("\\\\") or text.startswith("//")
