#pragma once
// Subtitles posted to a preview the way the conversion posts them. Kept apart from the preview's
// own headers, whose names the project and subtitle headers would meet in one file.

namespace qv {
class IPreviewPostBox;
}

namespace qv::test {

// A subtitle file's event of red text, drawn and posted as the conversion codes it: stream 0,
// from 0 ms, for a 720 x 576 frame. False when nothing was posted.
bool PostRedTextSubtitle(IPreviewPostBox& box);

// A codec library decoder's bitmap subtitle (palette words 0xAARRGGBB) taken over into the
// subtitle record and posted: an opaque red box of 320 x 100 at (200, 400), stream 0, from 0 ms.
bool PostRedDecodedBitmap(IPreviewPostBox& box);

} // namespace qv::test
