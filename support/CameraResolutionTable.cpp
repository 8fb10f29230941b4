/*
 * Turns a camera resolution type into its pixel size by a range-checked lookup in a constant
 * table.
 */
#include "support/CameraResolutionTable.h"

namespace {
// A row's position is its type number, so inserting or reordering rows would change the meaning of
// types other clients send.
const CameraResolutionTable::Size kSizes[CameraResolutionTable::MAX_CAMERA_RESOLUTION_FORMAT] = {
    {0, 0},                                                                  // 0
    {1920, 1080}, {1760, 990}, {1600, 900}, {1440, 810}, {1280, 720},        // 1 .. 5
    {1200, 675},  {1120, 630}, {1040, 585}, {960, 540},  {880, 495},         // 6 .. 10
    {800, 450},   {720, 405},  {640, 360},  {560, 315},  {480, 270},         // 11 .. 15
    {400, 225},   {320, 180},  {240, 135},  {160, 90},   {112, 63},          // 16 .. 20
    {256, 192},   {232, 174},  {224, 168},  {192, 144},  {160, 120},         // 21 .. 25
    {128, 96},    {96, 72},    {64, 48},    {1366, 768}, {872, 360},         // 26 .. 30
};
}  // namespace

CameraResolutionTable::Size CameraResolutionTable::Get(int iType) {
    if (!IsValidType(iType))
        return {0, 0};
    // Type 18, for example, gives 240 x 135.
    return kSizes[iType];
}
