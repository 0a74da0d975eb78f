"""is_remote_reference: the predicate behind the local-path rule."""

from pathlib import PurePosixPath

import pytest

from korvane.security import is_remote_reference


@pytest.mark.parametrize(
    "value",
    [
        "http://example.com/app.elf",
        "https://ci.example.com/artifacts/app.map",
        "HTTPS://EXAMPLE.COM/APP.ELF",
        "ftp://files.example.com/fw/flash.ld",
        "sftp://host/fw.elf",
        "file:///home/dev/app.elf",
        "file:app.elf",
        "smb://nas/share/app.elf",
        "nfs://nas/export/app.elf",
        "s3://bucket/app.elf",
        "\\\\server\\share\\app.elf",
        "//server/share/app.elf",
        "  //server/share/app.elf",
    ],
)
def test_remote_references(value):
    assert is_remote_reference(value) is True


@pytest.mark.parametrize(
    "value",
    [
        "",
        "   ",
        "app.elf",
        "build/app.elf",
        "./build/app.map",
        "../boards/flash.ld",
        "/home/dev/project/build/app.elf",
        "C:\\fw\\app.elf",
        "C:/fw/app.elf",
        "c:app.elf",
        "D://fw/app.elf",
        "reports/http_summary.html",
        "build/file:name.elf",
        PurePosixPath("build/app.elf"),
    ],
)
def test_local_paths(value):
    assert is_remote_reference(value) is False
