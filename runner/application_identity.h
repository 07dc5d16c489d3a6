#pragma once

namespace tl {

// Names the program to Qt: organization and application name (which name its folders), the name shown
// to the user, and the version with its build number. Call it right after the application object exists.
void describeApplication();

}  // namespace tl
