/* Echotrap skin: quiet, flat controls with one blue accent. Fonts and the
   colours of labels stay as the windows set them. */

QPushButton {
    color: #1f2d4d;
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #fdfdfe, stop: 1 #e6eaf0);
    border: 1px solid #a9b3c2;
    border-radius: 4px;
    padding: 1px 10px;
}
QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1 #edf2fa);
    border-color: #3a6fc4;
}
QPushButton:pressed {
    background-color: #d5e1f4;
    border-color: #2f5ea8;
}
QPushButton:focus {
    border: 2px solid #3a6fc4;
    padding: 0px 9px;
}
QPushButton:disabled {
    color: #98a1ae;
    border-color: #c4cad3;
}

QGroupBox {
    border: 1px solid #b7c0cd;
    border-radius: 5px;
    margin-top: 8px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 7px;
    padding: 0 2px;
    color: #1f3b73;
    background-color: palette(window);
}

QSlider::groove:horizontal {
    height: 4px;
    background: #c3cad6;
    border-radius: 2px;
}
QSlider::sub-page:horizontal {
    background: #3a6fc4;
    border-radius: 2px;
}
QSlider::handle:horizontal {
    width: 14px;
    margin: -6px 0;
    border-radius: 7px;
    background: #ffffff;
    border: 1px solid #7d8ca3;
}
QSlider::handle:horizontal:hover {
    border-color: #3a6fc4;
}
QSlider:focus {
    border: 1px dashed #3a6fc4;
    border-radius: 3px;
}
QSlider::handle:horizontal:focus {
    background: #d5e1f4;
    border: 2px solid #3a6fc4;
}
