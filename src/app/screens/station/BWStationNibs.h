// The station's interface files: the row "BWStationCell", the banner strip "BWImagePager" and
// the panels shown off a station network, "BWNoStaionView" and "BWNoStaionView_ipad".
#pragma once

void BWRegisterStationNibs();
