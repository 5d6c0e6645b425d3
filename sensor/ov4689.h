// The image-sensor driver of the camera's 4-lane MIPI sensor: a plug-in of
// the chip platform's ISP. It registers its callbacks with the ISP and with
// the AE and AWB libraries under sensor id 4689; the ISP calls them to start
// the sensor in an image mode, to get its defaults and, every frame, the
// list of sensor registers to update; the AE library turns its exposure
// decisions into that list through the driver. The driver talks to the
// sensor over "/dev/i2c-0".
//
// ov4689_i2c.cpp holds the bus access, ov4689_init.cpp the start sequences
// and their register tables, ov4689_cmos.cpp the ISP callbacks and the
// registration, ov4689_ae.cpp the exposure and white-balance callbacks and
// the register-update list. All callbacks run on the ISP's thread; the
// shell's single-register reads and writes run on the shell task and may
// interleave with the per-frame updates (both set the same bus widths).
#pragma once

#include "platform/mpp/mpp_isp.h"
#include "runtime/bsp_types.h"

// The sensor's device address as the I2C driver takes it, and the widths of
// register addresses and values in bytes.
extern const u8 sensor_i2c_addr;
extern const u32 sensor_addr_byte;
extern const u32 sensor_data_byte;
// 0 until a start sequence has run.
extern u32 bSensorInit;
// WDR mode: 0 linear, 2 two-to-one line WDR, 3 and 4 further WDR modes.
extern u8 genSensorMode;
// Image mode 0..4: 2592 x 1520, 1920 x 1080, 2304 x 1296, 2048 x 1520,
// 1280 x 720.
extern u8 gu8SensorImageMode;
// The register-update list handed to the ISP and the copy handed last.
extern ISP_SNS_REGS_INFO_S g_stSnsRegsInfo;
extern ISP_SNS_REGS_INFO_S g_stPreSnsRegsInfo;

// ---- registration (the platform sample's ISP start calls these) ----

// Records "<directory>ov4689_cfg.ini" as the tuning file's name: 0, or -1 for
// a directory longer than 226 characters or null.
i32 sensor_ini_path_set(const char* directory);
// Registers the ISP, AE ("hisi_ae_lib") and AWB ("hisi_awb_lib") callbacks:
// 0 or the platform's code of the failing step.
i32 sensor_register_callback();
i32 sensor_unregister_callback();
// The driver as the sample layer takes it (SAMPLE_COMM_ISP_SetSensorEntry).
const SAMPLE_SENSOR_ENTRY_S* OV4689_SampleEntry();

// ---- bus access ----

// Opens "/dev/i2c-0" once and binds it to 0x42: 0 or -1.
i32 sensor_i2c_init();
i32 sensor_i2c_exit();
// One register: the byte value, or -1.
i32 sensor_reg_read(u16 address);
// 0 or -1.
i32 sensor_reg_write(u16 address, u8 value);

// ---- ISP callbacks ----

void sensor_init();
i32 sensor_exit();
void sensor_global_init();
// Chooses the image mode for a width, height and frame rate: 0 when taken;
// -1 for a request outside the limits, or for the current mode once the
// sensor has started (nothing to switch).
i32 cmos_set_image_mode(ISP_CMOS_SENSOR_IMAGE_MODE_S* mode);
void cmos_set_wdr_mode(u8 mode);
i32 cmos_get_isp_default(ISP_CMOS_DEFAULT_S* def);
i32 cmos_get_isp_black_level(ISP_CMOS_BLACK_LEVEL_S* black);
u32 cmos_get_sns_regs_info(ISP_SNS_REGS_INFO_S* regs);
void cmos_set_pixel_detect(HI_BOOL enable);

// ---- AE and AWB callbacks ----

i32 cmos_get_ae_default(AE_SENSOR_DEFAULT_S* def);
void cmos_set_fps(float fps, AE_SENSOR_DEFAULT_S* def);
void cmos_set_slow_framerate(u32 fullLines, AE_SENSOR_DEFAULT_S* def);
void cmos_update_inttime(u32 lines);
void cmos_update_gains(u32 againIndex, u32 dgain);
void cmos_calc_again_table(u32* again, u32* index);
void cmos_get_inttime_max(u32 ratio, u32* max);
i32 cmos_get_awb_default(AWB_SENSOR_DEFAULT_S* def);
