// The three-band peaking equaliser on the tempo stream.
#include "app/frmTempo.h"

namespace velnoria {

void frmTempo::SetDSP_EQ(float fGain, float fBandwidth, float fQ, float fCenter_Bass, float fCenter_Mid,
                         float fCenter_Treble) {
    // The bands are designed for the channel's sample rate; volume and pan
    // are not needed.
    DWORD freq = 0;
    DWORD volume = 0;
    int pan = 0;
    BASS_ChannelGetAttributes(chan, &freq, &volume, &pan);

    // The effect goes in three times, as it always has; once is enough for the
    // library, and the later calls change nothing.
    for (int i = 0; i < 3; ++i) BASS_FX_DSP_Set(chan, BASS_FX_DSPFX_PEAKEQ, 0);

    EqParam.lFreq = freq;
    EqParam.fBandwidth = fBandwidth;
    EqParam.fQ = fQ;
    EqParam.fGain = fGain;

    const float centres[3] = {fCenter_Bass, fCenter_Mid, fCenter_Treble};
    for (std::int32_t band = 0; band < 3; ++band) {
        EqParam.lBand = band;
        EqParam.fCenter = centres[band];
        BASS_FX_DSP_SetParameters(chan, BASS_FX_DSPFX_PEAKEQ, &EqParam);
    }

    UpdateFX(0);
    UpdateFX(1);
    UpdateFX(2);
}

void frmTempo::UpdateFX(std::int16_t b) {
    // Band b again, with the settings the library holds for it; EqParam keeps
    // them afterwards.
    EqParam.lBand = b;
    BASS_FX_DSP_GetParameters(chan, BASS_FX_DSPFX_PEAKEQ, &EqParam);
    BASS_FX_DSP_SetParameters(chan, BASS_FX_DSPFX_PEAKEQ, &EqParam);
}

}  // namespace velnoria
