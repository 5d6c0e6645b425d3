// The chip media platform: the image signal processor (ISP device 0), its
// attribute sets, statistics, the AE/AWB libraries and the sensor plug-in
// interface.
//
// Every attribute set is stored as written and read back unchanged. The
// ISP start resets the registered sensor driver, sets its WDR and image mode
// (from the public attributes' size and rate) and takes its defaults; the
// run starts the sensor; a new size or rate in the public attributes goes
// to the driver again. While the ISP runs, its thread runs the AE library
// once per frame: integration time and gain to the driver, then its register
// list, whose flagged entries it writes to the sensor after their delays.
// The exposure information and the zone statistics come from the input
// scene as the sensor's exposure registers expose it (without a driver, the
// scene as set), unless a test overrides them (mpp_sim.h).
#pragma once

#include "platform/mpp/mpp_comm.h"

typedef HI_S32 ISP_DEV;

struct ISP_PUB_ATTR_S {
  RECT_S stWndRect;
  HI_FLOAT f32FrameRate;
  HI_U32 enBayer;
};

struct ISP_AE_RANGE_S {
  HI_U32 u32Max;
  HI_U32 u32Min;
};

struct ISP_ANTIFLICKER_S {
  HI_BOOL bEnable;
  HI_U8 u8Frequency;
  HI_U32 enMode;
};

constexpr HI_U32 AE_ZONE_ROW = 15;
constexpr HI_U32 AE_ZONE_COLUMN = 17;

struct ISP_AE_ATTR_S {
  ISP_AE_RANGE_S stExpTimeRange;
  ISP_AE_RANGE_S stAGainRange;
  ISP_AE_RANGE_S stDGainRange;
  ISP_AE_RANGE_S stISPDGainRange;
  ISP_AE_RANGE_S stSysGainRange;
  HI_U32 u32GainThreshold;
  HI_U8 u8Speed;
  HI_U8 u8Tolerance;
  HI_U8 u8Compensation;
  HI_U16 u16EVBias;
  HI_U32 enAEStrategyMode;
  HI_U16 u16HistRatioSlope;
  HI_U8 u8MaxHistOffset;
  HI_U32 enAEMode;
  ISP_ANTIFLICKER_S stAntiflicker;
  HI_U8 u8BlackDelayFrame;
  HI_U8 u8WhiteDelayFrame;
  HI_U8 au8Weight[AE_ZONE_ROW][AE_ZONE_COLUMN];
};

struct ISP_ME_ATTR_S {
  HI_U32 enExpTimeOpType, enAGainOpType, enDGainOpType, enISPDGainOpType;
  HI_U32 u32ExpTime, u32AGain, u32DGain, u32ISPDGain;
};

struct ISP_EXPOSURE_ATTR_S {
  HI_BOOL bByPass;
  HI_U32 enOpType;  // 0 auto, 1 manual
  HI_U8 u8AERunInterval;
  HI_BOOL bHistStatAdjust;
  HI_BOOL bAERouteExValid;
  ISP_ME_ATTR_S stManual;
  ISP_AE_ATTR_S stAuto;
};

// Exposure state of the last frame. Gains are fixed point, 1024 = 1x.
struct ISP_EXP_INFO_S {
  HI_U32 u32ExpTime;       // microseconds
  HI_U32 u32AGain;
  HI_U32 u32DGain;
  HI_U32 u32ISPDGain;
  HI_U32 u32Exposure;
  HI_BOOL bExposureIsMAX;
  HI_S16 s16HistError;
  HI_U16 au16AE_Hist256Value[256];
  HI_U8 u8AveLum;          // 8-bit average luminance
  HI_U32 u32LinesPer500ms;
  HI_U32 u32PirisFNO;
  HI_U32 u32Fps;
  HI_U32 u32ISO;
  HI_U32 u32RefExpRatio;
  HI_U32 u32ExpLines;      // exposure in lines
};

struct ISP_INNER_STATE_INFO_EX_S {
  HI_U32 u32ExposureLines;
  HI_U32 u32AGain;
  HI_U32 u32DGain;
  HI_U32 u32ISPDGain;
  HI_U8 u8AveLum;
  HI_BOOL bExposureIsMAX;
};

constexpr HI_U32 HIST_5_NUM = 5;
struct ISP_STATISTICS_S {
  struct {
    HI_U16 au16ZoneMemoryHist5[AE_ZONE_ROW][AE_ZONE_COLUMN][HIST_5_NUM];  // per zone, bins sum to 65535
    HI_U32 au32Hist1024Value[1024];
    HI_U16 u16GlobalAvgR, u16GlobalAvgGr, u16GlobalAvgGb, u16GlobalAvgB;
  } stAEStat;
  struct {
    HI_U16 u16GlobalR, u16GlobalG, u16GlobalB;
  } stWBStat;
};

struct ISP_DRC_ATTR_S {
  HI_BOOL bEnable;
  HI_U32 enOpType;  // 0 auto, 1 manual
  struct { HI_U32 u32Strength; } stManual;
  struct { HI_U32 u32Strength; } stAuto;
  HI_U32 u32SlopeMax, u32SlopeMin, u32WhiteLevel, u32BlackLevel, u32VarianceSpace, u32VarianceIntensity;
  HI_U32 u32Asymmetry, u32BrightEnhance;
};

constexpr HI_U32 GAMMA_NODE_NUM = 257;
struct ISP_GAMMA_ATTR_S {
  HI_BOOL bEnable;
  HI_U32 enCurveType;  // 2 user table
  HI_U16 u16Table[GAMMA_NODE_NUM];
};

struct ISP_DEMOSAIC_ATTR_S {
  HI_U8 u8VhSlope, u8AaSlope, u8VaSlope, u8UuSlope;
  HI_U8 u8SatThresh;
  HI_U16 u16VhThresh, u16AaThresh, u16VaThresh, u16UuThresh;
};

constexpr HI_U32 CCM_MATRIX_SIZE = 9;
struct ISP_WB_ATTR_S {
  HI_BOOL bByPass;
  HI_U32 enOpType;
  struct { HI_U16 u16Rgain, u16Grgain, u16Gbgain, u16Bgain; } stManual;
  struct {
    HI_BOOL bEnable;
    HI_U16 u16RefColorTemp;
    HI_U16 au16StaticWB[4];
    HI_S32 as32CurvePara[6];
    HI_U8 u8RGStrength, u8BGStrength;
    HI_U16 u16Speed;
    HI_U16 u16HighColorTemp, u16LowColorTemp;
  } stAuto;
};

struct ISP_CCM_ATTR_S {
  HI_U32 enOpType;
  struct { HI_U16 au16CCM[CCM_MATRIX_SIZE]; } stManual;
  struct {
    HI_BOOL bISOActEn, bTempActEn;
    HI_U16 u16HighColorTemp, u16MidColorTemp, u16LowColorTemp;
    HI_U16 au16HighCCM[CCM_MATRIX_SIZE], au16MidCCM[CCM_MATRIX_SIZE], au16LowCCM[CCM_MATRIX_SIZE];
  } stAuto;
};

struct ISP_BLACK_LEVEL_S {
  HI_U16 au16BlackLevel[4];
};

struct ISP_DEFOG_ATTR_S {
  HI_BOOL bEnable;
  HI_U8 u8HorizontalBlock, u8VerticalBlock;
  HI_U32 enOpType;
  struct { HI_U8 u8strength; } stManual;
  struct { HI_U8 u8strength; } stAuto;
};

struct ISP_NR_ATTR_S {
  HI_BOOL bEnable;
  HI_U32 enOpType;
  struct { HI_U8 u8Thresh, u8ThreshLong; } stManual;
  struct { HI_U8 au8Thresh[16]; } stAuto;
};

struct ISP_COLORTONE_ATTR_S {
  HI_U16 u16RedCastGain, u16GreenCastGain, u16BlueCastGain;
};

HI_S32 HI_MPI_ISP_SetPubAttr(ISP_DEV dev, const ISP_PUB_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetPubAttr(ISP_DEV dev, ISP_PUB_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetExposureAttr(ISP_DEV dev, const ISP_EXPOSURE_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetExposureAttr(ISP_DEV dev, ISP_EXPOSURE_ATTR_S* attr);
HI_S32 HI_MPI_ISP_QueryExposureInfo(ISP_DEV dev, ISP_EXP_INFO_S* info);
HI_S32 HI_MPI_ISP_QueryInnerStateInfoEx(ISP_DEV dev, ISP_INNER_STATE_INFO_EX_S* info);
HI_S32 HI_MPI_ISP_GetStatistics(ISP_DEV dev, ISP_STATISTICS_S* stat);
HI_S32 HI_MPI_ISP_SetDRCAttr(ISP_DEV dev, const ISP_DRC_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetDRCAttr(ISP_DEV dev, ISP_DRC_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetGammaAttr(ISP_DEV dev, const ISP_GAMMA_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetGammaAttr(ISP_DEV dev, ISP_GAMMA_ATTR_S* attr);
// Loads a curve of GAMMA_NODE_NUM points (0..4095) as the user table.
HI_S32 HI_MPI_ISP_SetGammaTable(ISP_DEV dev, HI_U32 curveType, const HI_U16* table);
HI_S32 HI_MPI_ISP_SetDemosaicAttr(ISP_DEV dev, const ISP_DEMOSAIC_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetDemosaicAttr(ISP_DEV dev, ISP_DEMOSAIC_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetWBAttr(ISP_DEV dev, const ISP_WB_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetWBAttr(ISP_DEV dev, ISP_WB_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetCCMAttr(ISP_DEV dev, const ISP_CCM_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetCCMAttr(ISP_DEV dev, ISP_CCM_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetBlackLevelAttr(ISP_DEV dev, const ISP_BLACK_LEVEL_S* attr);
HI_S32 HI_MPI_ISP_GetBlackLevelAttr(ISP_DEV dev, ISP_BLACK_LEVEL_S* attr);
HI_S32 HI_MPI_ISP_SetDeFogAttr(ISP_DEV dev, const ISP_DEFOG_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetDeFogAttr(ISP_DEV dev, ISP_DEFOG_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetNRAttr(ISP_DEV dev, const ISP_NR_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetNRAttr(ISP_DEV dev, ISP_NR_ATTR_S* attr);
HI_S32 HI_MPI_ISP_SetColorToneAttr(ISP_DEV dev, const ISP_COLORTONE_ATTR_S* attr);
HI_S32 HI_MPI_ISP_GetColorToneAttr(ISP_DEV dev, ISP_COLORTONE_ATTR_S* attr);

// ---- Sensor plug-in interface ----

// One register write of the per-frame list.
struct ISP_I2C_DATA_S {
  HI_BOOL bUpdate;
  HI_U8 u8DelayFrmNum;
  HI_U32 u32DevAddr;
  HI_U32 u32RegAddr;
  HI_U32 u32AddrByteNum;
  HI_U32 u32Data;
  HI_U32 u32DataByteNum;
};
constexpr HI_U32 ISP_MAX_SNS_REGS = 32;
struct ISP_SNS_REGS_INFO_S {
  HI_U32 enSnsType;  // 0 I2C
  HI_U32 u32RegNum;
  HI_U8 u8Cfg2ValidDelayMax;
  ISP_I2C_DATA_S astI2cData[ISP_MAX_SNS_REGS];
  HI_BOOL bConfig;
};

// What the ISP asks the sensor for: an image mode, its ISP defaults and
// black level (filled by the driver).
struct ISP_CMOS_SENSOR_IMAGE_MODE_S {
  HI_U16 u16Width;
  HI_U16 u16Height;
  HI_FLOAT f32Fps;
};
struct ISP_CMOS_BLACK_LEVEL_S {
  HI_BOOL bUpdate;
  HI_U16 au16BlackLevel[4];
};
struct ISP_CMOS_DRC_S {
  HI_U8 bEnable;
  HI_U32 u32BlackLevel, u32WhiteLevel, u32SlopeMax, u32SlopeMin, u32VarianceSpace, u32VarianceIntensity,
      u32Asymmetry, u32BrightEnhance;
};
struct ISP_CMOS_GAMMA_S {
  HI_U32 u32Valid;
  HI_U16 au16Gamma[GAMMA_NODE_NUM];
};
// The sensor's tuning tables are opaque to the ISP's callers: byte blocks of
// the platform's sizes.
struct ISP_CMOS_DEFAULT_S {
  ISP_CMOS_DRC_S stDrc;
  HI_U8 au8AgcTbl[116];
  HI_U8 au8NoiseTbl[260];
  HI_U8 au8DemosaicTbl[24];
  ISP_CMOS_GAMMA_S stGamma;
  HI_U8 au8GammaFeTbl[584];
  HI_U8 au8RgbSharpenTbl[8];
  struct { HI_U16 u16MaxWidth, u16MaxHeight; } stSensorMaxResolution;
};

// The sensor's callbacks for the ISP.
struct ISP_SENSOR_EXP_FUNC_S {
  HI_VOID (*pfn_cmos_sensor_init)();
  HI_S32 (*pfn_cmos_sensor_exit)();
  HI_VOID (*pfn_cmos_sensor_global_init)();
  HI_S32 (*pfn_cmos_set_image_mode)(ISP_CMOS_SENSOR_IMAGE_MODE_S* mode);
  HI_VOID (*pfn_cmos_set_wdr_mode)(HI_U8 mode);
  HI_S32 (*pfn_cmos_get_isp_default)(ISP_CMOS_DEFAULT_S* def);
  HI_S32 (*pfn_cmos_get_isp_black_level)(ISP_CMOS_BLACK_LEVEL_S* black);
  HI_VOID (*pfn_cmos_set_pixel_detect)(HI_BOOL enable);
  HI_U32 (*pfn_cmos_get_sns_reg_info)(ISP_SNS_REGS_INFO_S* regs);
};
struct ISP_SENSOR_REGISTER_S {
  ISP_SENSOR_EXP_FUNC_S stSnsExp;
};

// How finely the AE may set a quantity: 0 linear steps of f32Accuracy from
// f32Offset, 1 by the sensor's table (cmos_calc_again_table).
struct AE_ACCURACY_S {
  HI_U32 enAccuType;
  HI_FLOAT f32Accuracy;
  HI_FLOAT f32Offset;
};
// The sensor's exposure limits and defaults for the AE library. Gains are
// fixed point, 1024 = 1x (the ISP digital gain by its shift).
struct AE_SENSOR_DEFAULT_S {
  HI_U8 au8HistThresh[4];
  HI_U8 u8AeCompensation;
  HI_U32 u32LinesPer500ms;
  HI_U32 u32FlickerFreq;
  HI_FLOAT f32Fps;
  HI_U32 u32FullLinesStd;
  HI_U32 u32FullLinesMax;
  HI_U32 u32MaxIntTime, u32MinIntTime, u32MaxIntTimeTarget, u32MinIntTimeTarget;
  AE_ACCURACY_S stIntTimeAccu;
  HI_U32 u32MaxAgain, u32MinAgain, u32MaxAgainTarget, u32MinAgainTarget;
  AE_ACCURACY_S stAgainAccu;
  HI_U32 u32MaxDgain, u32MinDgain, u32MaxDgainTarget, u32MinDgainTarget;
  AE_ACCURACY_S stDgainAccu;
  HI_U32 u32ISPDgainShift, u32MinISPDgainTarget, u32MaxISPDgainTarget;
};

// The AE library's view of the sensor (slot order 1..6 and 8).
struct AE_SENSOR_EXP_FUNC_S {
  HI_S32 (*pfn_cmos_get_ae_default)(AE_SENSOR_DEFAULT_S* def);
  HI_VOID (*pfn_cmos_fps_set)(HI_FLOAT fps, AE_SENSOR_DEFAULT_S* def);
  HI_VOID (*pfn_cmos_slow_framerate_set)(HI_U32 fullLines, AE_SENSOR_DEFAULT_S* def);
  HI_VOID (*pfn_cmos_inttime_update)(HI_U32 intTime);
  HI_VOID (*pfn_cmos_gains_update)(HI_U32 again, HI_U32 dgain);
  HI_VOID (*pfn_cmos_again_calc_table)(HI_U32* againLin, HI_U32* againDb);
  HI_VOID (*pfn_reserved)();
  HI_VOID (*pfn_cmos_get_inttime_max)(HI_U32 ratio, HI_U32* intTimeMax);
};
struct AE_SENSOR_REGISTER_S {
  AE_SENSOR_EXP_FUNC_S stSnsExp;
};

// The white-balance defaults of the sensor. Colour matrices are 16-bit
// sign-and-magnitude, 256 = 1.0.
struct AWB_CCM_S {
  HI_U16 u16HighColorTemp;
  HI_U16 au16HighCCM[CCM_MATRIX_SIZE];
  HI_U16 u16MidColorTemp;
  HI_U16 au16MidCCM[CCM_MATRIX_SIZE];
  HI_U16 u16LowColorTemp;
  HI_U16 au16LowCCM[CCM_MATRIX_SIZE];
};
struct AWB_AGC_TABLE_S {
  HI_BOOL bValid;
  HI_U8 au8Saturation[16];
};
struct AWB_SENSOR_DEFAULT_S {
  HI_U16 u16WbRefTemp;
  HI_U16 au16GainOffset[4];
  HI_S32 as32WbPara[6];
  AWB_AGC_TABLE_S stAgcTbl;
  AWB_CCM_S stCcm;
};
struct AWB_SENSOR_EXP_FUNC_S {
  HI_S32 (*pfn_cmos_get_awb_default)(AWB_SENSOR_DEFAULT_S* def);
};
struct AWB_SENSOR_REGISTER_S {
  AWB_SENSOR_EXP_FUNC_S stSnsExp;
};

struct ALG_LIB_S {
  HI_S32 s32Id;
  char acLibName[20];
};

HI_S32 HI_MPI_ISP_SensorRegCallBack(ISP_DEV dev, HI_U32 sensorId, const ISP_SENSOR_REGISTER_S* reg);
HI_S32 HI_MPI_ISP_SensorUnRegCallBack(ISP_DEV dev, HI_U32 sensorId);
HI_S32 HI_MPI_AE_SensorRegCallBack(ISP_DEV dev, const ALG_LIB_S* lib, HI_U32 sensorId, const AE_SENSOR_REGISTER_S* reg);
HI_S32 HI_MPI_AWB_SensorRegCallBack(ISP_DEV dev, const ALG_LIB_S* lib, HI_U32 sensorId, const AWB_SENSOR_REGISTER_S* reg);

// The sample layer's ISP start and run. The sensor driver of the board is
// given to the sample layer once (SAMPLE_COMM_ISP_SetSensorEntry); ISP_Init
// then calls its path-set with "configs/" and its registration, and fails
// with the driver's code when either fails. Without a driver the ISP runs
// with the scene's exposure only.
struct SAMPLE_SENSOR_ENTRY_S {
  HI_S32 (*pfnIniPathSet)(const char* dir);
  HI_S32 (*pfnRegisterCallback)();
  HI_S32 (*pfnUnRegisterCallback)();
};
HI_VOID SAMPLE_COMM_ISP_SetSensorEntry(const SAMPLE_SENSOR_ENTRY_S* entry);
HI_S32 SAMPLE_COMM_ISP_Init(HI_U32 wdrMode);
HI_S32 SAMPLE_COMM_ISP_Run();
HI_VOID SAMPLE_COMM_ISP_Stop();
